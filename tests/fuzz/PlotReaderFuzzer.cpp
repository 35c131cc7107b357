// Reads arbitrary bytes as a KVON plot description and runs the readers, the data section, the four
// statistics and the aesthetic mapping over the first rows. An error of the KVON reader ends the input;
// any other exception, a crash, a leak or a sanitizer report is a finding.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <vx/CParser.h>
#include <vx/KXParser.h>

#include "plot/model/AesMap.h"
#include "plot/model/Data.h"
#include "plot/model/Readers.h"
#include "plot/model/Stats.h"

namespace {

using namespace vx::rk;
using namespace vx::rk::detail;

// Each generated column may hold 16777216 rows (128 MiB); more data entries than this could pass the
// fuzzer's memory limit by design, so such inputs are passed over.
constexpr uint64_t kDataEntries = 8;

// Rows visited per layer: enough to reach every branch, few enough to keep each input quick.
constexpr uint64_t kRows = 256;

template <class Cells> void mapCells(const PlotSpec& spec, const LayerSpec& layer, const Cells& cells) {
    const double total = statTotal(cells);
    for (const auto& cell : cells) {
        const StatValues stat = statValuesOf(cell, total);
        mapColorWithStat(spec, layer, "fill", cell.row, stat, Color{});
        mapSizeWithStat(spec, layer, cell.row, stat, 1);
        mapShapeWithStat(spec, layer, cell.row, stat, 0);
        mapLineTypeWithStat(spec, layer, cell.row, stat, 0);
        mapLabelWithStat(layer, "label", spec.data, cell.row, stat, "");
        for (const auto& [name, value] : layer.aes)
            evalAfterStat(value, spec.data, cell.row, stat);
    }
}

void exercise(const PlotSpec& spec) {
    RowList rows(std::min<uint64_t>(defaultLength(spec.data), kRows));
    for (uint64_t i = 0; i < rows.size(); ++i)
        rows[i] = i;
    for (const auto* list : {&spec.layers, &spec.annotations})
        for (const LayerSpec& layer : *list) {
            for (uint64_t row : rows) {
                mapColor(spec, layer, "color", row, Color{});
                mapSize(spec, layer, row, 1);
                mapShape(spec, layer, row, 0);
                mapLineType(spec, layer, row, 0);
                mapLabel(layer, "label", spec.data, row, "");
                for (const auto& [name, value] : layer.aes) {
                    evalExpr(value, spec.data, row);
                    isAfterStat(value);
                }
            }
            mapCells(spec, layer, countStat(spec.data, layer, rows));
            mapCells(spec, layer, binStat(spec.data, layer, rows));
            mapCells(spec, layer, summaryStat(spec.data, layer, rows));
            mapCells(spec, layer, boxplotStat(spec.data, layer, rows));
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vx::cvar value;
    try {
        vx::KVONParser parser;
        value = parser.parse(vx::cstr(std::string(reinterpret_cast<const char*>(data), size)), false);
    } catch (const vx::CError&) {
        return 0; // a positioned parse error, or a value the reader refuses
    }
    if (const vx::cvar* data = findKey(value, "data")) {
        const uint64_t entries = data->isMap() ? data->asMap().size() : data->size();
        if (entries > kDataEntries) return 0;
    }
    try {
        exercise(parsePlotSpec(value));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plot spec: unexpected exception: %s\n", e.what());
        std::abort();
    }
    return 0;
}
