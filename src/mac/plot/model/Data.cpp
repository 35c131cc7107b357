// Data columns: the store, the "data" section reader and the column generators.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "plot/model/Data.h"
#include "plot/model/Expr.h"
#include "plot/model/PlotLimits.h"
#include "plot/model/Readers.h"

namespace vx::rk::detail {

namespace {

// Fills the named columns of a plot from literal vectors, generator calls and expressions
// evaluated row by row. parseData and parseDataColumn pass entries to a SectionReader, which turns
// text vectors into level codes and sends the rest through evalColumn, and from there to generate
// or evalExpr. Both ways of storing end in setNumericColumn, which keeps the column order, the
// level texts and the cached facts in step with the values. Expressions read the columns already
// stored, so the order of storing affects results.
enum class Generator : uint8_t { seq, range, repeat, uniform, normal };

struct GeneratorName {
    const char* name;
    Generator kind;
};
constexpr GeneratorName generatorNames[] = {
    {"seq", Generator::seq},       {"Seq", Generator::seq},         {"linspace", Generator::seq},
    {"Linspace", Generator::seq},  {"range", Generator::range},     {"Range", Generator::range},
    {"repeat", Generator::repeat}, {"Repeat", Generator::repeat},   {"rep", Generator::repeat},
    {"Rep", Generator::repeat},    {"uniform", Generator::uniform}, {"Uniform", Generator::uniform},
    {"normal", Generator::normal}, {"Normal", Generator::normal},
};
static_assert(std::size(generatorNames) == 14);

const GeneratorName* findGenerator(const cvar& value) {
    const cvar& v = value.deref();
    if (v.tag() != cvar::Function) return nullptr;
    for (const GeneratorName& row : generatorNames)
        if (v.f_->name == row.name) return &row;
    return nullptr;
}

// A count: nearest integer, halves away from zero; negative and NaN give 0.
uint64_t countOf(double v) {
    // Rounding has to come first because truncToUint64 drops the fraction: 2.6 becomes 3 here, not
    // 2. Huge counts saturate there and are then cut by the room.
    const double r = std::round(v);
    return truncToUint64(r);
}

// Appends values until the column holds `count` rows or reaches its room.
struct ColumnBuilder {
    std::vector<double> values;
    // Belongs to the caller, which reads the truncation mark after the builder is gone.
    ColumnRoom& room;

    // The number of rows that may be produced when `count` are asked for.
    uint64_t admit(uint64_t count) {
        // Cutting the count before any row is made lets callers reserve and loop without testing
        // each row. With room for 10 rows and 25 asked for, it returns 10 and marks the
        // truncation.
        if (count > room.rows) {
            room.truncated = true;
            return room.rows;
        }
        return count;
    }
    // False once the room is full (and marks the truncation).
    bool push(double v) {
        // Used where the number of rows is not known beforehand, as in range.
        if (values.size() >= room.rows) {
            room.truncated = true;
            return false;
        }
        values.push_back(v);
        return true;
    }
};

// Knuth's MMIX linear congruential generator, as a double in [0, 1).
struct RandomStream {
    uint64_t state;
    explicit RandomStream(double seed) : state(truncToUint64(seed)) {
        // Seeds 0, -5, NaN and 1.5 all start from state 1, since truncToUint64 maps the first
        // three to 0 and cuts the last to 1.
        if (state == 0) state = 1;
    }
    double next() {
        // Unsigned overflow wraps, which supplies the modulus 2^64 of the generator.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The upper 53 bits fit a double exactly, and the divisor is 2^53, so the largest result
        // is just below 1.
        return double(state >> 11) / 9007199254740992.0;
    }
};

constexpr double cTwoPi = 2 * 3.141592653589793;

std::vector<double> generate(const GeneratorName& generator, const cvar& node, const PlotData& data,
                             uint64_t n, ColumnRoom& room) {
    const cvar& v = node.deref();
    // Read without a tag check: callers must pass a node for which findGenerator gave a row, hence
    // a function.
    const uint64_t argc = v.f_->args.size();
    // Arguments are evaluated at row 0, so a column named as an argument contributes its first
    // value.
    const CallContext context{v, data, 0};
    const auto arg = [&](uint64_t i, double fallback) { return callArg(context, i, fallback); };
    ColumnBuilder out{{}, room};
    switch (generator.kind) {
    case Generator::seq: {
        const double a = arg(0, 0);
        const double b = argc < 2 ? a : arg(1, 0);
        const uint64_t count = argc < 3 ? n : countOf(arg(2, 0));
        const uint64_t produced = out.admit(count);
        // A single row is handled apart, because the spacing below divides by count - 1. A count
        // of 0 leaves the column empty.
        if (count == 1 && produced == 1) out.values.push_back(a);
        if (count >= 2) {
            out.values.reserve(produced);
            for (uint64_t i = 0; i < produced; ++i) {
                // Divides by the count asked for, not the count produced, so a truncated column
                // keeps its spacing and merely stops early. seq(0, 10, 5) gives 0, 2.5, 5, 7.5 and
                // 10.
                const double t = double(i) / double(count - 1);
                out.values.push_back(std::fma(a, 1 - t, b * t));
            }
        }
        break;
    }
    case Generator::range: {
        const double from = arg(0, 0);
        const double to = argc < 2 ? from : arg(1, 0);
        const double step = argc < 3 ? 1 : arg(2, 0);
        // A zero step would never reach the end, so it gives an empty column.
        if (step == 0) break;
        double x = from;
        // The end is inclusive in both directions: range(0, 1, 0.25) gives five values, and
        // range(3) gives only 3.
        while (step > 0 ? x <= to : x >= to) {
            if (!out.push(x)) break;
            const double next = x + step;
            // A step too small to change x, such as 1 added to 1e16, would otherwise fill the
            // whole room with one repeated value.
            if (next == x) break;
            x = next;
        }
        break;
    }
    case Generator::repeat: {
        const double value = arg(0, 0);
        const uint64_t times = argc < 2 ? out.admit(n) : out.admit(countOf(arg(1, 0)));
        out.values.assign(times, value);
        break;
    }
    case Generator::uniform:
    case Generator::normal: {
        const uint64_t count = argc == 0 ? out.admit(n) : out.admit(countOf(arg(0, 0)));
        const bool uniform = generator.kind == Generator::uniform;
        // For uniform these are the bounds, for normal the mean and the standard deviation. The
        // default seed is fixed, so a call without a seed gives the same column each time.
        const double p = arg(1, 0), q = arg(2, 1);
        RandomStream random(arg(3, 17));
        out.values.reserve(count);
        for (uint64_t i = 0; i < count; ++i) {
            if (uniform) {
                out.values.push_back(std::fma(q - p, random.next(), p));
            } else {
                double u1 = random.next();
                // next() can return 0, whose logarithm is infinite. The floor limits a value to
                // about 7.4 standard deviations from the mean.
                if (u1 < 1e-12) u1 = 1e-12;
                // Each normal value takes two draws (the Box-Muller method). Separate statements
                // fix their order, on which the reproducible sequence depends.
                const double u2 = random.next();
                out.values.push_back(std::fma(q * std::sqrt(-2 * std::log(u1)), std::cos(cTwoPi * u2), p));
            }
        }
        break;
    }
    }
    // A member of a local object is not moved implicitly on return; without the move the whole
    // column would be copied.
    return std::move(out.values);
}

// The data section being read: the values its columns hold, bounded as a whole.
struct SectionReader {
    PlotData& data;
    Diagnostics* diagnostics;
    // Must equal the total size of the columns in data before an entry is read, which is why
    // parseDataColumn adds up the existing ones first.
    uint64_t held = 0;
    // Set with the first message about the section limit, so that one reader reports it once.
    bool full = false;

    // Stores a column, keeping the count of the values held.
    void store(const std::string& name, std::vector<double> values) {
        // The size of a replaced column has to be taken off before the store overwrites it. With
        // 500 values held, replacing 100 by 30 leaves 430.
        const auto it = data.numeric.find(name);
        held -= it == data.numeric.end() ? 0 : it->second.size();
        held += values.size();
        setNumericColumn(data, name, std::move(values));
    }
    void storeText(const std::string& name, const std::vector<std::string>& texts) {
        const auto it = data.numeric.find(name);
        held -= it == data.numeric.end() ? 0 : it->second.size();
        held += texts.size();
        setTextColumn(data, name, texts);
    }
    // Evaluates a column within the room that the column limit and the section's remainder leave.
    void storeGenerated(const std::string& name, const cvar& value, uint64_t n) {
        const auto it = data.numeric.find(name);
        // The column about to be replaced does not count against its own replacement.
        const uint64_t others = held - (it == data.numeric.end() ? 0 : it->second.size());
        // Literal vectors and text columns are stored whole and may exceed the limit, so the
        // comparison keeps the unsigned subtraction from wrapping.
        const uint64_t left = others < cMaxSectionValues ? cMaxSectionValues - others : 0;
        ColumnRoom room{std::min(cMaxGeneratedRows, left), false};
        std::vector<double> values = evalColumn(value, data, n, &room);
        // The size of the room tells which limit applied: the full row limit means the column's
        // own, anything smaller means the rest of the section.
        if (room.truncated && room.rows == cMaxGeneratedRows)
            addDiagnostic(diagnostics, 0, "data." + name,
                          "data column truncated to " + std::to_string(cMaxGeneratedRows) + " rows");
        if (room.truncated && room.rows < cMaxGeneratedRows && !full) {
            full = true;
            addDiagnostic(diagnostics, 0, "data",
                          "data section truncated to " + std::to_string(cMaxSectionValues) + " values");
        }
        // Storing after evaluation lets an expression that names its own column read the previous
        // values.
        store(name, std::move(values));
    }
    void readColumn(const cvar& entry);
};

} // namespace

double numericValue(const cvar& value) {
    const cvar& v = value.deref();
    switch (v.tag()) {
    case cvar::Bool: return v.b_ ? 1 : 0;
    case cvar::Integer: return double(v.i_);
    case cvar::Float: return v.d_;
    case cvar::String: {
        double out = 0;
        return leadingNumber(v.s_->c_str(), out) ? out : cNaN;
    }
    default: return cNaN;
    }
}

bool isTextVector(const cvar& vector) {
    const cvar& v = vector.deref();
    if (v.tag() != cvar::Vector) return false;
    // Stays false for an empty vector, which is therefore stored as a numeric column without rows.
    bool text = false;
    for (const cvar& element : *v.v_) {
        const uint8_t tag = element.deref().tag();
        if (tag == cvar::String || tag == cvar::Symbol)
            text = true;
        else if (tag != cvar::Integer && tag != cvar::Float && tag != cvar::Bool)
            return false;
    }
    return text;
}

std::vector<double> numbersOf(const cvar& vector) {
    std::vector<double> numbers;
    const cvar& v = vector.deref();
    if (v.tag() != cvar::Vector) return numbers;
    numbers.reserve(v.v_->size());
    // Elements without a number become NaN instead of being skipped, so positions still match row
    // numbers.
    for (const cvar& element : *v.v_)
        numbers.push_back(numericValue(element));
    return numbers;
}

std::vector<std::string> textsOf(const cvar& vector) {
    std::vector<std::string> texts;
    const cvar& v = vector.deref();
    if (v.tag() != cvar::Vector) return texts;
    texts.reserve(v.v_->size());
    for (const cvar& element : *v.v_)
        texts.push_back(textOr(element, ""));
    return texts;
}

uint64_t defaultLength(const PlotData& data) {
    uint64_t longest = 0;
    for (const auto& [name, column] : data.numeric)
        if (column.size() > longest) longest = column.size();
    return longest;
}

void setNumericColumn(PlotData& data, const std::string& name, std::vector<double> values) {
    // A new name goes to the end of the order; a replaced column keeps its place.
    auto it = data.numeric.find(name);
    if (it == data.numeric.end()) {
        data.order.push_back(name);
        data.numeric.emplace(name, std::move(values));
    } else {
        it->second = std::move(values);
    }
    // Removes the levels of a text column that had this name, which would otherwise label the new
    // numbers.
    data.text.erase(name);
    data.facts.forget();
}

// Levels in order of first appearance; the index keeps this linear in the number of rows.
void setTextColumn(PlotData& data, const std::string& name, const std::vector<std::string>& texts) {
    std::vector<std::string> levels;
    // The keys view the strings in texts, which stay put during the call. Views into levels could
    // dangle when that vector grows.
    std::unordered_map<std::string_view, size_t> index;
    std::vector<double> codes;
    codes.reserve(texts.size());
    for (const std::string& text : texts) {
        // emplace leaves an existing entry alone, so the texts b, a, b give the levels b, a and
        // the codes 0, 1, 0.
        const auto [it, added] = index.emplace(text, levels.size());
        if (added) levels.push_back(text);
        codes.push_back(double(it->second));
    }
    // The codes must be stored first, because setNumericColumn erases the level texts under this
    // name.
    setNumericColumn(data, name, std::move(codes));
    data.text.insert_or_assign(name, std::move(levels));
}

bool hasColumn(const PlotData& data, std::string_view name) {
    // Finds text columns too, since their codes are kept among the numeric ones.
    return data.numeric.count(std::string(name)) != 0;
}

const std::vector<double>& columnValues(const PlotData& data, std::string_view name) {
    const auto it = data.numeric.find(std::string(name));
    if (it == data.numeric.end())
        throw std::runtime_error("Plot2 data column not found: " + std::string(name));
    return it->second;
}

double columnValue(const PlotData& data, std::string_view name, uint64_t row) {
    const std::vector<double>& column = columnValues(data, name);
    if (column.empty()) return cNaN;
    // Rows past the end repeat the last value, so a column of one row acts as a constant.
    return row < column.size() ? column[row] : column.back();
}

const ColumnFacts& columnFacts(const PlotData& data, std::string_view name, bool levels) {
    const std::string column(name);
    const std::vector<double>& values = columnValues(data, column);
    const auto range = [&](ColumnFacts& f) {
        for (double v : values) {
            // NaN and infinities are left out; while anyFinite is false, lo and hi hold no range.
            if (!std::isfinite(v)) continue;
            if (!f.anyFinite) {
                f.lo = f.hi = v;
                f.anyFinite = true;
                continue;
            }
            f.lo = std::min(f.lo, v);
            f.hi = std::max(f.hi, v);
        }
    };
    const ColumnFacts& facts = data.facts.get(column, range);
    if (!levels || facts.hasLevels) return facts;
    // The levels are filled under a second key, so that asking for the range alone stays cheap.
    return data.facts.get(column + '\0' + "levels", [&](ColumnFacts& f) {
        // Copying the plain facts carries the range over, so the entry with levels answers both
        // questions.
        f = facts;
        f.hasLevels = true;
        // The index is the number of levels before insertion: 3, 1, 3 gives the levels 3, 1 at 0
        // and 1.
        for (double v : values)
            if (std::isfinite(v) && f.levelIndex.emplace(v, f.levels.size()).second) f.levels.push_back(v);
    });
}

bool isGenerator(const cvar& value) {
    return findGenerator(value) != nullptr;
}

std::vector<double> evalColumn(const cvar& value, const PlotData& data, uint64_t n, ColumnRoom* room) {
    ColumnRoom rowLimit;
    ColumnRoom& bound = room ? *room : rowLimit;
    const cvar& v = value.deref();
    // A literal vector is returned whole; neither n nor the room applies to it.
    if (v.tag() == cvar::Vector) return numbersOf(v);
    // A known column is copied at its own length, whatever n is. Other symbols fall through to the
    // row loop, where names such as row and pi have a meaning.
    if (v.tag() == cvar::Symbol) {
        const auto it = data.numeric.find(v.sym_->name);
        if (it != data.numeric.end()) {
            // A copy is a generated column too: it takes room.
            ColumnBuilder out{{}, bound};
            const uint64_t rows = out.admit(it->second.size());
            return std::vector<double>(it->second.begin(), it->second.begin() + ptrdiff_t(rows));
        }
    }
    if (const GeneratorName* generator = findGenerator(v)) return generate(*generator, v, data, n, bound);
    // Here 0 means that no length was given. Without columns to take one from, a constant still
    // yields one row.
    uint64_t length = n != 0 ? n : defaultLength(data);
    if (length == 0) length = 1;
    ColumnBuilder out{{}, bound};
    length = out.admit(length);
    out.values.reserve(length);
    for (uint64_t i = 0; i < length; ++i)
        out.values.push_back(evalExpr(v, data, i));
    return std::move(out.values);
}

void SectionReader::readColumn(const cvar& entry) {
    const cvar* nameValue = findKey(entry, "name");
    if (!nameValue) return;
    const std::string name = textOr(*nameValue, "");
    // The first key present wins, in the order values, value, expr. An entry lacking a name or a
    // source is skipped without a diagnostic.
    const cvar* source = findKey(entry, "values");
    if (!source) source = findKey(entry, "value");
    if (!source) source = findKey(entry, "expr");
    if (!source) return;
    uint64_t n = defaultLength(data);
    // An explicit 0 makes a seq without its own count empty, while a plain expression goes back to
    // the longest column in evalColumn.
    if (const cvar* count = findKey(entry, "n")) n = countOf(numberOr(*count, 0));
    if (source->isVector() && isTextVector(*source)) {
        storeText(name, textsOf(*source));
        return;
    }
    storeGenerated(name, *source, n);
}

void parseDataColumn(PlotData& data, const cvar& entry, Diagnostics* diagnostics) {
    SectionReader reader{data, diagnostics};
    for (const auto& [name, column] : data.numeric)
        reader.held += column.size();
    reader.readColumn(entry);
}

PlotData parseData(const cvar& value, Diagnostics* diagnostics) {
    PlotData data;
    SectionReader reader{data, diagnostics};
    const cvar& v = value.deref();
    // In the vector form entries are stored in sequence, so an expression sees only the columns
    // before it.
    if (v.tag() == cvar::Vector) {
        for (const cvar& entry : *v.v_)
            reader.readColumn(entry);
    } else if (v.tag() == cvar::Map) {
        // Expressions wait until the literals and generators of the map are stored, so they can
        // use those columns wherever they stand. Among themselves they run in map order, and a
        // symbol for a column not yet stored gives NaN.
        std::vector<const std::pair<const cstr, cvar>*> pending;
        for (const auto& entry : *v.m_) {
            const cvar& column = entry.second.deref();
            if (column.tag() == cvar::Vector && isTextVector(column)) {
                reader.storeText(entry.first, textsOf(column));
            } else if (column.tag() == cvar::Vector || isGenerator(column)) {
                reader.storeGenerated(entry.first, column, defaultLength(data));
            } else {
                pending.push_back(&entry);
            }
        }
        for (const auto* entry : pending)
            reader.storeGenerated(entry->first, entry->second, defaultLength(data));
    }
    return data;
}

} // namespace vx::rk::detail
