// "Data_drv": a table of typed cells loaded from a CSV file, with row access through references,
// rescaling of every column to 0..1, column removal and a text form.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "objects/Elementwise.h"
#include "objects/MethodTable.h"
#include "objects/ScriptClasses.h"

namespace vx::rk {

namespace {

// The extension of the path's file name without its dot; none for ".csv", "." or a trailing separator.
cstr pathExtension(const cstr& path) {
    const std::string extension = std::filesystem::path(std::string(path)).extension().string();
    return cstr(extension.empty() ? extension : extension.substr(1));
}

// The whole file, as stored.
cstr readInputFile(const cstr& path) {
    if (path.find('\0') != cstr::npos) throw CError("input path contains a NUL byte");
    std::error_code error;
    const auto status = std::filesystem::status(std::string(path), error);
    if (status.type() == std::filesystem::file_type::directory)
        throw CError("input path is a directory: " + path);
    if (error || status.type() == std::filesystem::file_type::not_found)
        throw CError("failed to inspect input file: " + path);
    std::ifstream in(std::string(path), std::ios::in | std::ios::binary);
    if (!in.is_open()) throw CError("failed to open input file: " + path);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || uint64_t(size) > cstr().max_size())
        throw CError("failed to determine input size: " + path);
    cstr bytes(size_t(size), '\0');
    in.seekg(0, std::ios::beg);
    if (size > 0) in.read(bytes.data(), size);
    if (in.fail()) throw CError("failed to read input file: " + path);
    in.close();
    if (in.fail()) throw CError("failed to close input file: " + path);
    return bytes;
}

// One CSV row from `position` on: calls `endField` with each field's bytes and returns the number of
// lines the row took. The separator is the comma; nothing is trimmed.
template <class EndField> uint64_t readCSVFields(const cstr& text, size_t& position, EndField&& endField) {
    if (position >= text.size()) throw CError("missing CSV row");
    std::string field;
    bool inQuotes = false, afterClosingQuote = false;
    uint64_t lines = 1;
    const auto end = [&] {
        endField(field, afterClosingQuote);
        field.clear();
    };
    while (position < text.size()) {
        const char c = text[position++];
        if (c == '\0') throw CError("embedded null in CSV input");
        if (inQuotes) {
            if (c == '"') {
                if (position < text.size() && text[position] == '"') {
                    field += '"';
                    ++position;
                } else if (!field.empty() && field.back() == '\\') {
                    field.back() = '"';
                } else {
                    inQuotes = false;
                    afterClosingQuote = true;
                }
            } else {
                if (c == '\n') ++lines;
                field += c;
            }
        } else if (c == '\n') {
            end();
            return lines;
        } else if (c == '\r') {
            if (position < text.size() && text[position] == '\n') ++position;
            end();
            return lines;
        } else if (c == '"') {
            if (!field.empty() || afterClosingQuote) throw CError("invalid quoted CSV field");
            inQuotes = true;
        } else if (c == ',') {
            end();
            afterClosingQuote = false;
        } else {
            if (afterClosingQuote) throw CError("invalid quoted CSV field");
            field += c;
        }
    }
    if (inQuotes) throw CError("unterminated quoted CSV field");
    end();
    return lines;
}

// The header row: its fields as string values.
uint64_t readCSVHeader(const cstr& text, CVector<cvar>& names, size_t& position) {
    return readCSVFields(text, position,
                         [&](const std::string& field, bool) { names.push_back(cvar(cstr(field))); });
}

// A data row into the slots of `cells`, which has the table's width.
uint64_t readCSVRow(const cstr& text, CVector<cvar>& cells, size_t& position) {
    size_t used = 0;
    const uint64_t lines = readCSVFields(text, position, [&](const std::string& field, bool) {
        if (used == cells.size()) throw CError("CSV width mismatch");
        cells[used++] = cvar(cstr(field));
    });
    if (used < cells.size()) throw CError("CSV width mismatch");
    return lines;
}

bool isBlank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A data field typed: an integer, a finite float (an integral one in range becomes an integer), or the
// field's text as read. Numbers are read independently of the locale.
cvar csvValue(const cstr& field) {
    size_t first = 0, last = field.size();
    while (first < last && isBlank(field[first]))
        ++first;
    while (last > first && isBlank(field[last - 1]))
        --last;
    const char* begin = field.data() + first;
    const char* end = field.data() + last;
    if (end - begin >= 2 && begin[0] == '+' && begin[1] != '+' && begin[1] != '-') ++begin;
    const char* digits = begin != end && *begin == '-' ? begin + 1 : begin;
    const bool integral =
        digits != end && std::all_of(digits, end, [](char c) { return c >= '0' && c <= '9'; });
    if (integral) {
        int64_t number = 0;
        const auto [at, error] = std::from_chars(begin, end, number);
        if (error == std::errc() && at == end) return cvar(number);
    }
    double number = 0;
    const auto [at, error] = std::from_chars(begin, end, number, std::chars_format::general);
    if (begin != end && error == std::errc() && at == end && std::isfinite(number)) {
        // 2^63 is exact in a double; every integral double in [-2^63, 2^63) fits an integer.
        constexpr double limit = 9223372036854775808.0;
        if (number == std::trunc(number) && number >= -limit && number < limit) return cvar(int64_t(number));
        return cvar(number);
    }
    return cvar(field);
}

// The header's fields into `names`, and every further row typed.
CVector<cvar> loadCSV(const cstr& text, CVector<cvar>& names) {
    names.clear();
    CVector<cvar> rows;
    if (text.empty()) return rows;
    uint64_t line = 1;
    // A leading UTF-8 byte order mark is not part of the first name.
    size_t position = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (position == text.size()) return rows;
    CVector<cvar> cells;
    line += readCSVHeader(text, cells, position);
    names = cells;
    while (position < text.size()) {
        uint64_t lines = 0;
        try {
            lines = readCSVRow(text, cells, position);
        } catch (const CError& e) {
            throwError("CSV error at line " + cstr(std::to_string(line)) + ": " + e.message());
        }
        line += lines;
        CVector<cvar> typed;
        typed.reserve(cells.size());
        for (const cvar& cell : cells)
            typed.push_back(csvValue(static_cast<const cstr&>(cell)));
        rows.push(cvar(std::move(typed)));
    }
    return rows;
}

// A reference to the value, or to its target when it is a reference itself.
cvar referenceTo(cvar& value) {
    return cvar::reference(value.tag() == cvar::Reference ? *value.ref_ : value);
}

class Data_drv final : public cvar::CObject {
public:
    Data_drv() = default;
    explicit Data_drv(const cstr& path) {
        const cstr extension = pathExtension(path);
        if (extension != "csv") throw CError("unrecognized extension: " + extension);
        data_ = cvar(loadCSV(readInputFile(path), names_));
    }

    cvar call(const cvar::cfunc& node) override { return methods().call(*this, node); }
    bool has(const cvar::cfunc& node) override { return methods().find(node) != nullptr; }

private:
    static const MethodTable<Data_drv>& methods() {
        static const MethodTable<Data_drv> table{
            {"rowCount", 0, &Data_drv::rowCount},
            {"columnCount", 0, &Data_drv::columnCount},
            {"rows", 0, &Data_drv::rows},
            {"row", 1, &Data_drv::row},
            {"minimums", 0, &Data_drv::minimums},
            {"maximums", 0, &Data_drv::maximums},
            {"normalize", 0, &Data_drv::normalize},
            {"text", 0, &Data_drv::text},
            {"removeColumn", 1, &Data_drv::removeColumn},
        };
        return table;
    }

    cvar rowCount(const cvar::vector_t&) { return cvar(data_.size()); }

    // A loaded table without rows has no first row to count: 0.
    cvar columnCount(const cvar::vector_t&) {
        if (data_.isVector() && data_.size() == 0) return cvar(0);
        return cvar(data_[uint64_t(0)].size());
    }

    cvar rows(const cvar::vector_t&) { return referenceTo(data_); }

    cvar row(const cvar::vector_t& args) {
        const unsigned long index = args[0];
        return referenceTo(data_[uint64_t(index)]);
    }

    static cvar widened(const std::vector<float>& values) {
        CVector<cvar> out;
        out.reserve(values.size());
        for (float v : values)
            out.push_back(cvar(double(v)));
        return cvar(std::move(out));
    }
    cvar minimums(const cvar::vector_t&) { return widened(minimums_); }
    cvar maximums(const cvar::vector_t&) { return widened(maximums_); }

    cvar normalize(const cvar::vector_t&) {
        const CVector<cvar>& rows = data_;
        // Without a first row there is no column count: nothing changes.
        if (rows.empty()) return cvar::none();
        const size_t columns = rows[0].size();
        // A row changed through a reference may have become shorter than the first.
        for (const cvar& row : rows)
            if (!row.isVector() || row.size() < columns) throw CError("row shorter than the first row");
        minimums_.resize(columns, std::numeric_limits<float>::max());
        maximums_.resize(columns, std::numeric_limits<float>::lowest());
        for (const cvar& row : rows)
            for (size_t c = 0; c < columns; ++c) {
                const float v = row[uint64_t(c)];
                if (!(minimums_[c] < v)) minimums_[c] = v;
                if (!(v < maximums_[c])) maximums_[c] = v;
            }
        for (const cvar& row : rows)
            for (size_t c = 0; c < columns; ++c) {
                cvar& cell = row[uint64_t(c)];
                const float range = maximums_[c] - minimums_[c];
                if (range == 0)
                    cell = cvar(0.0);
                else
                    cell = dataDiv(dataSub(cvar(cell), cvar(double(minimums_[c]))), cvar(double(range)));
            }
        return cvar::none();
    }

    cvar text(const cvar::vector_t&) {
        const CVector<cvar>& rows = data_;
        std::ostringstream out;
        for (const cvar& row : rows) {
            row.output(out);
            out << '\n';
        }
        return cvar(cstr(out.str()));
    }

    cvar removeColumn(const cvar::vector_t& args) {
        const unsigned int index = args[0];
        const CVector<cvar>& rows = data_;
        // Every row is checked before any changes, so a short row leaves the table as it was.
        for (const cvar& row : rows)
            if (index >= row.asVector().size()) throw CError("column index out of range");
        for (const cvar& row : rows) {
            CVector<cvar>& cells = const_cast<cvar&>(row).asVector();
            cells.erase(cells.begin() + index);
        }
        return cvar::none();
    }

    CVector<cvar> names_;
    cvar data_;
    std::vector<float> minimums_;
    std::vector<float> maximums_;
};

} // namespace

cvar::CObject* createData(cvar::vector_t& args) {
    requireArgumentCount(args, 1, 1);
    if (!args[0].isString()) return new Data_drv;
    const cstr& path = args[0];
    return new Data_drv(path);
}

} // namespace vx::rk
