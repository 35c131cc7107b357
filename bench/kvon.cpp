// KVON reading and writing, side by side with nlohmann::json and RapidJSON reading the same documents
// written as JSON, and with nlohmann::json's dump writing them to the same kind of stream. Every
// benchmark reports its throughput over the text it reads or writes and the heap allocations one
// pass makes ("allocs").
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include <sstream>
#include <string>

#include <vx/KVONWriter.h>
#include <vx/KXParser.h>

#include "CountedAllocations.h"

namespace {

using vx::cstr;
using vx::cvar;

// ---------------------------------------------------------------- the documents

// A program's configuration: nested sections of options, paths, flags and limits.
cvar configDocument() {
    cvar::map_t root;
    for (int s = 0; s < 12; ++s) {
        cvar::map_t section;
        section.emplace(cstr("enabled"), cvar(s % 3 != 0));
        section.emplace(cstr("host"), cvar(cstr("service" + std::to_string(s) + ".internal.example")));
        section.emplace(cstr("port"), cvar(8000 + s));
        section.emplace(cstr("timeout"), cvar(2.5 + s));
        section.emplace(cstr("description"),
                        cvar(cstr("Section number " + std::to_string(s) + ", with \"quotes\"")));
        cvar::vector_t paths;
        for (int i = 0; i < 6; ++i)
            paths.push_back(cvar(cstr("/var/lib/tessarin/s" + std::to_string(s) + "/p" + std::to_string(i))));
        section.emplace(cstr("paths"), cvar(std::move(paths)));
        cvar::map_t limits{
            {cstr("cpu"), cvar(0.75)}, {cstr("memory"), cvar(int64_t(8) << 30)}, {cstr("files"), cvar(4096)}};
        section.emplace(cstr("limits"), cvar(std::move(limits)));
        root.emplace(cstr("section_" + std::to_string(s)), cvar(std::move(section)));
    }
    return cvar(std::move(root));
}

// Records of data: a list of small maps with numbers, texts, flags and tags.
cvar dataDocument() {
    cvar::vector_t rows;
    for (int i = 0; i < 2000; ++i) {
        cvar::map_t row{{cstr("id"), cvar(int64_t(100000 + i))},
                        {cstr("name"), cvar(cstr("user" + std::to_string(i)))},
                        {cstr("score"), cvar(i * 0.37)},
                        {cstr("active"), cvar(i % 2 == 0)},
                        {cstr("tags"), cvar(cvar::vector_t{cvar("alpha"), cvar("beta"), cvar(i % 7)})}};
        rows.push_back(cvar(std::move(row)));
    }
    return cvar(cvar::map_t{{cstr("rows"), cvar(std::move(rows))}});
}

nlohmann::json toJson(const cvar& value) {
    const cvar& v = value.deref();
    switch (v.tag()) {
    case cvar::Bool: return v.b_;
    case cvar::Integer: return v.i_;
    case cvar::Float: return v.d_;
    case cvar::String: return std::string(*v.s_);
    case cvar::Vector: {
        nlohmann::json a = nlohmann::json::array();
        for (const cvar& e : *v.v_)
            a.push_back(toJson(e));
        return a;
    }
    case cvar::Map: {
        nlohmann::json o = nlohmann::json::object();
        for (const auto& [k, e] : *v.m_)
            o[std::string(k)] = toJson(e);
        return o;
    }
    default: return nullptr;
    }
}

std::string kvonText(const cvar& v) {
    std::ostringstream os;
    vx::kvonWriter(os, v, cstr(), 100, false);
    return os.str();
}

struct Document {
    cvar value;
    std::string kvon;
    nlohmann::json json;
    std::string jsonText;
};

const Document& document(int which) {
    static const Document docs[2] = {
        [] {
            Document d{configDocument(), {}, {}, {}};
            d.kvon = kvonText(d.value);
            d.json = toJson(d.value);
            d.jsonText = d.json.dump();
            return d;
        }(),
        [] {
            Document d{dataDocument(), {}, {}, {}};
            d.kvon = kvonText(d.value);
            d.json = toJson(d.value);
            d.jsonText = d.json.dump();
            return d;
        }(),
    };
    return docs[which];
}

// Runs `pass` per iteration; reports throughput over `bytes` and the allocations of one pass.
template <class Pass> void measure(benchmark::State& state, size_t bytes, Pass&& pass) {
    uint64_t counted = 0;
    for (auto _ : state) {
        const uint64_t before = bench::allocations.load(std::memory_order_relaxed);
        pass();
        counted += bench::allocations.load(std::memory_order_relaxed) - before;
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["allocs"] = benchmark::Counter(double(counted) / double(state.iterations()));
    state.counters["bytes"] = benchmark::Counter(double(bytes));
}

// ---------------------------------------------------------------- reading

void KVONParse(benchmark::State& state) {
    const Document& d = document(int(state.range(0)));
    const cstr text(d.kvon);
    vx::KVONParser parser;
    measure(state, text.size(), [&] { benchmark::DoNotOptimize(parser.parse(text, false)); });
}

void NlohmannParse(benchmark::State& state) {
    const Document& d = document(int(state.range(0)));
    measure(state, d.jsonText.size(), [&] { benchmark::DoNotOptimize(nlohmann::json::parse(d.jsonText)); });
}

void RapidJSONParse(benchmark::State& state) {
    const Document& d = document(int(state.range(0)));
    measure(state, d.jsonText.size(), [&] {
        rapidjson::Document doc;
        doc.Parse(d.jsonText.c_str(), d.jsonText.size());
        if (doc.HasParseError()) state.SkipWithError("RapidJSON refused the document");
        benchmark::DoNotOptimize(doc);
    });
}

// ---------------------------------------------------------------- writing

// Both writers write into the same kind of sink: one string stream per benchmark, emptied before
// every pass. The emptied stream keeps its buffer, so the figures are the writers' own work and not
// the growth of a new stream's buffer, which costs both sides alike and is most of a pass's time.
template <class Write> void measureWrite(benchmark::State& state, size_t bytes, Write&& write) {
    std::ostringstream os;
    measure(state, bytes, [&] {
        os.str(std::string());
        write(os);
        benchmark::DoNotOptimize(os);
    });
}

void KVONWrite(benchmark::State& state) {
    const Document& d = document(int(state.range(0)));
    measureWrite(state, d.kvon.size(),
                 [&](std::ostream& os) { vx::kvonWriter(os, d.value, cstr(), 100, false); });
}

// nlohmann's stream output is the compact form of dump for a stream without a width.
void NlohmannDump(benchmark::State& state) {
    const Document& d = document(int(state.range(0)));
    measureWrite(state, d.jsonText.size(), [&](std::ostream& os) { os << d.json; });
}

// Argument 0: the configuration document; 1: the data document.
BENCHMARK(KVONParse)->Arg(0)->Arg(1);
BENCHMARK(NlohmannParse)->Arg(0)->Arg(1);
BENCHMARK(RapidJSONParse)->Arg(0)->Arg(1);
BENCHMARK(KVONWrite)->Arg(0)->Arg(1);
BENCHMARK(NlohmannDump)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
