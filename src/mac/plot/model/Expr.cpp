// The column expression evaluator and its after-stat instance: one template over the stat values, one
// table of function names.
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "plot/model/Data.h"
#include "plot/model/Expr.h"
#include "plot/model/PlotLimits.h"
#include "plot/model/Readers.h"

namespace vx::rk::detail {

namespace {

// Evaluates an expression tree to one double for one row. evalExpr and evalAfterStat enter an
// Evaluator at eval, which reads literals, symbols and vectors and hands functions to call; call
// finds the operation by name and returns to eval for the arguments it needs. evalCall and
// evalAfterStatCall start at call directly. Unknown names, unreadable text and nesting that is too
// deep give NaN rather than an error. The helpers at the end read call arguments, match function
// names and supply number conversion and seeded noise.
enum class Op : uint8_t {
    stat, // the after-stat reference; only the stat instance knows it
    add,
    sub,
    mul,
    div,
    mod,
    pow,
    neg,
    sin,
    cos,
    tan,
    asin,
    acos,
    atan,
    atan2,
    abs,
    sqrt,
    log,
    log10,
    exp,
    floor,
    ceil,
    round,
    min,
    max,
    clamp,
    mix,
    smoothstep,
    row,
    noise,
};

struct FunctionName {
    const char* name;
    Op op;
};

// Groups in the order they are matched; the first group holding a name decides.
constexpr FunctionName functionNames[] = {
    {"stat", Op::stat},
    {"afterStat", Op::stat},
    {"after_stat", Op::stat},
    {"Stat", Op::stat},
    {"+", Op::add},
    {"Add", Op::add},
    {"add", Op::add},
    {"Plus", Op::add},
    {"plus", Op::add},
    {"-", Op::sub},
    {"Sub", Op::sub},
    {"sub", Op::sub},
    {"Subtract", Op::sub},
    {"subtract", Op::sub},
    {"*", Op::mul},
    {"Mul", Op::mul},
    {"mul", Op::mul},
    {"Times", Op::mul},
    {"times", Op::mul},
    {"Multiply", Op::mul},
    {"multiply", Op::mul},
    {"/", Op::div},
    {"Div", Op::div},
    {"div", Op::div},
    {"Divide", Op::div},
    {"divide", Op::div},
    {"%", Op::mod},
    {"Mod", Op::mod},
    {"mod", Op::mod},
    {"^", Op::pow},
    {"Pow", Op::pow},
    {"pow", Op::pow},
    {"Neg", Op::neg},
    {"neg", Op::neg},
    {"sin", Op::sin},
    {"Sin", Op::sin},
    {"cos", Op::cos},
    {"Cos", Op::cos},
    {"tan", Op::tan},
    {"Tan", Op::tan},
    {"asin", Op::asin},
    {"Asin", Op::asin},
    {"acos", Op::acos},
    {"Acos", Op::acos},
    {"atan", Op::atan},
    {"Atan", Op::atan},
    {"atan2", Op::atan2},
    {"Atan2", Op::atan2},
    {"abs", Op::abs},
    {"Abs", Op::abs},
    {"sqrt", Op::sqrt},
    {"Sqrt", Op::sqrt},
    {"log", Op::log},
    {"Log", Op::log},
    {"log10", Op::log10},
    {"Log10", Op::log10},
    {"exp", Op::exp},
    {"Exp", Op::exp},
    {"floor", Op::floor},
    {"Floor", Op::floor},
    {"ceil", Op::ceil},
    {"Ceil", Op::ceil},
    {"round", Op::round},
    {"Round", Op::round},
    {"min", Op::min},
    {"Min", Op::min},
    {"max", Op::max},
    {"Max", Op::max},
    {"clamp", Op::clamp},
    {"Clamp", Op::clamp},
    {"mix", Op::mix},
    {"Mix", Op::mix},
    {"lerp", Op::mix},
    {"Lerp", Op::mix},
    {"smoothstep", Op::smoothstep},
    {"Smoothstep", Op::smoothstep},
    {"row", Op::row},
    {"Row", Op::row},
    {"index", Op::row},
    {"Index", Op::row},
    {"noise", Op::noise},
    {"Noise", Op::noise},
};
static_assert(std::size(functionNames) == 82); // 78 names of functions, 4 after-stat heads

struct ArgumentDefaults {
    Op op;
    double values[3];
};
// The values of missing arguments, for the operations where one is not 0.
constexpr ArgumentDefaults argumentDefaults[] = {
    {Op::mod, {0, 1, 0}},        {Op::pow, {0, 1, 0}},      {Op::clamp, {0, 0, 1}},
    {Op::smoothstep, {0, 1, 0}}, {Op::noise, {1, 1337, 0}},
};

double defaultArgument(Op op, uint64_t i) {
    // Rows hold three values, so later positions get 0. Through this table pow(x) returns x and
    // clamp(x) limits x to 0 to 1.
    if (i < 3)
        for (const ArgumentDefaults& row : argumentDefaults)
            if (row.op == op) return row.values[i];
    return 0;
}

// One-argument functions of the standard library, by operation.
double unary(Op op, double a) {
    // Arguments outside a function's domain need no test: sqrt(-1) gives NaN and log(0) negative
    // infinity.
    switch (op) {
    case Op::neg: return -a;
    case Op::sin: return std::sin(a);
    case Op::cos: return std::cos(a);
    case Op::tan: return std::tan(a);
    case Op::asin: return std::asin(a);
    case Op::acos: return std::acos(a);
    case Op::atan: return std::atan(a);
    case Op::abs: return std::fabs(a);
    case Op::sqrt: return std::sqrt(a);
    case Op::log: return std::log(a);
    case Op::log10: return std::log10(a);
    case Op::exp: return std::exp(a);
    case Op::floor: return std::floor(a);
    case Op::ceil: return std::ceil(a);
    case Op::round: return std::round(a);
    default: return cNaN;
    }
}

// The name index is built once from the table and buckets names by length and first byte; within a
// bucket the rows keep table order, so the first row holding a name wins, as a walk would.
class FunctionIndex {
public:
    FunctionIndex() {
        for (const FunctionName& row : functionNames)
            buckets_[bucketOf(row.name)].push_back(&row);
    }
    const Op* find(const std::string& name) const {
        // bucketOf reads the first byte, so an empty name must stop here.
        if (name.empty()) return nullptr;
        for (const FunctionName* row : buckets_[bucketOf(name)])
            if (name == row->name) return &row->op;
        return nullptr;
    }

private:
    static size_t bucketOf(std::string_view name) {
        // The cast keeps bytes above 127 from becoming negative indexes. Both sin and sub land in
        // bucket (115 * 31 + 3) % 251 = 54, so find still has to compare whole names.
        return (size_t(uint8_t(name[0])) * 31 + name.size()) % kBuckets;
    }
    static constexpr size_t kBuckets = 251;
    std::vector<const FunctionName*> buckets_[kBuckets];
};

const Op* findFunction(const std::string& name) {
    // C++ makes the initialisation of a local static thread-safe, and lookups afterwards only read
    // the index.
    static const FunctionIndex index;
    return index.find(name);
}

constexpr double cE = 2.718281828459045;
constexpr double cPi = 3.141592653589793;

// Takes the place of StatValues in plain column expressions, where a stat reference gives NaN.
struct NoStat {};

template <class StatCell> struct Evaluator {
    const PlotData& data;
    const StatCell& stat;

    double eval(const cvar& expr, uint64_t row, uint32_t depth) const {
        // Each argument or vector element goes one level deeper, so this bounds the recursion and
        // with it the stack used by deeply nested input.
        if (depth >= cMaxExprDepth) return cNaN;
        const cvar& v = expr.deref();
        switch (v.tag()) {
        case cvar::Bool: return v.b_ ? 1 : 0;
        case cvar::Integer: return double(v.i_);
        case cvar::Float: return v.d_;
        case cvar::String: {
            double out = 0;
            return leadingNumber(v.s_->c_str(), out) ? out : cNaN;
        }
        case cvar::Vector: {
            const auto& elements = *v.v_;
            if (elements.empty()) return cNaN;
            // Rows beyond the vector use its last element, as short columns do.
            const uint64_t i = row < elements.size() ? row : elements.size() - 1;
            // The row has been spent on choosing the element, which is itself evaluated at row 0:
            // [[1, 2], [3, 4]] at row 1 gives 3.
            return eval(elements[i], 0, depth + 1);
        }
        case cvar::Symbol: return symbol(v.sym_->name, row);
        case cvar::Function: return call(*v.f_, row, depth);
        default: return cNaN;
        }
    }

    double symbol(const std::string& name, uint64_t row) const {
        // Built-in names come before the data, so a column called e or row cannot be reached by a
        // symbol here. The longest of them has five letters, and longer names skip the
        // comparisons.
        if (name.size() <= 5) {
            if (name == "e") return cE;
            if (name == "pi") return cPi;
            if (name == "row" || name == "index" || name == "i") return double(row);
        }
        const auto it = data.numeric.find(name);
        // A missing column gives NaN here, whereas columnValues throws.
        if (it == data.numeric.end()) return cNaN;
        const std::vector<double>& column = it->second;
        if (column.empty()) return cNaN;
        return row < column.size() ? column[row] : column.back();
    }

    double arg(const cvar::cfunc& f, Op op, uint64_t i, uint64_t row, uint32_t depth) const {
        // The default replaces only an absent argument; one that evaluates to NaN stays NaN.
        return i < f.args.size() ? eval(f.args[i], row, depth + 1) : defaultArgument(op, i);
    }

    double call(const cvar::cfunc& f, uint64_t row, uint32_t depth) const {
        if (depth >= cMaxExprDepth) return cNaN;
        const Op* found = findFunction(f.name);
        if (!found) return cNaN;
        const size_t n = f.args.size();
        // Each use evaluates the argument's subtree again, so cases that need a value more than
        // once keep it in a local.
        const auto a = [&](uint64_t i) { return arg(f, *found, i, row, depth); };
        switch (*found) {
        case Op::stat:
            // The choice must be made at compile time, because statValue does not accept a NoStat.
            if constexpr (std::is_same_v<StatCell, StatValues>) {
                if (n == 0) return cNaN;
                // The argument is read as a name and not evaluated, so columns have no influence
                // on it.
                return statValue(stat, textOr(f.args[0], ""));
            } else {
                return cNaN;
            }
        case Op::add: {
            double sum = 0;
            for (size_t i = 0; i < n; ++i)
                sum += a(i);
            return sum;
        }
        case Op::sub: {
            if (n == 0) return 0;
            // With one argument this is negation; with more it subtracts from left to right, so
            // sub(10, 3, 2) is 5.
            if (n == 1) return -a(0);
            double result = a(0);
            for (size_t i = 1; i < n; ++i)
                result -= a(i);
            return result;
        }
        case Op::mul: {
            double product = 1;
            for (size_t i = 0; i < n; ++i)
                product *= a(i);
            return product;
        }
        case Op::div: {
            if (n == 0) return 0;
            double result = a(0);
            // Divides from left to right: div(100, 5, 2) is 10. A zero divisor follows
            // floating-point rules and gives an infinity or NaN.
            for (size_t i = 1; i < n; ++i)
                result /= a(i);
            return result;
        }
        // The result takes the sign of the first argument: mod(-7, 3) is -1.
        case Op::mod: return std::fmod(a(0), a(1));
        case Op::pow: return std::pow(a(0), a(1));
        case Op::atan2: return std::atan2(a(0), a(1));
        case Op::min:
        case Op::max: {
            double result = a(0);
            for (size_t i = 1; i < n; ++i) {
                const double x = a(i);
                // Comparisons with NaN are false, so a NaN in a later argument is passed over,
                // while one in the first argument stays.
                if (*found == Op::min ? x < result : result < x) result = x;
            }
            return result;
        }
        case Op::clamp: {
            const double x = a(0), lo = a(1), hi = a(2);
            // The upper bound is applied first and the lower one last, so lo wins when the bounds
            // are reversed: clamp(5, 10, 0) is 10. A NaN x also ends as lo.
            const double t = hi < x ? hi : x;
            return lo < t ? t : lo;
        }
        case Op::mix: {
            const double x = a(0), y = a(1), t = a(2);
            // mix(10, 20, 0.25) is 10 * 0.75 + 0.25 * 20 = 12.5. t is not limited, so values
            // outside 0 to 1 extrapolate.
            return std::fma(x, 1 - t, t * y);
        }
        case Op::smoothstep: {
            const double e0 = a(0), e1 = a(1), x = a(2);
            double t = (x - e0) / (e1 - e0);
            if (t > 1) t = 1;
            // The negated test also catches NaN, which 0 / 0 yields when both edges equal x. Equal
            // edges thus act as a step: 0 up to the edge and 1 above it.
            if (!(t > 0)) t = 0;
            // For smoothstep(0, 10, 2.5) t is 0.25 and the result 0.0625 * 2.5 = 0.15625.
            return t * t * (3 - 2 * t);
        }
        case Op::row: return double(row);
        case Op::noise: {
            const double amplitude = a(0);
            const uint64_t seed = truncToUint64(a(1));
            // Stretches [0, 1) to the range from -amplitude up to amplitude. The value depends
            // only on seed and row, so two calls with the same seed move together.
            return amplitude * (2 * splitMixUnit(seed, row) - 1);
        }
        default: return unary(*found, a(0));
        }
    }
};

struct StatName {
    const char* name;
    // Position in StatValues::values. Synonyms share one, as width and binwidth do, so a changed
    // layout there must be matched in this table.
    uint8_t index;
};
constexpr StatName statValueNames[] = {
    {"x", 0},        {"xmin", 1},  {"xmax", 2},     {"width", 3},   {"binwidth", 3}, {"y", 4},
    {"ymin", 5},     {"ymax", 6},  {"count", 7},    {"n", 8},       {"prop", 9},     {"proportion", 9},
    {"density", 10}, {"mean", 11}, {"average", 11}, {"median", 12}, {"middle", 12},  {"min", 13},
    {"minimum", 13}, {"max", 14},  {"maximum", 14}, {"sum", 15},    {"total", 15},   {"q1", 16},
    {"lower", 16},   {"q3", 17},   {"upper", 17},
};
static_assert(std::size(statValueNames) == 27);

} // namespace

double statValue(const StatValues& stat, std::string_view name) {
    for (const StatName& row : statValueNames)
        if (name == row.name) return stat.values[row.index];
    return cNaN;
}

double evalExpr(const cvar& expr, const PlotData& data, uint64_t row) {
    // Evaluator stores a reference and needs an object to bind to; this one is never read.
    static const NoStat none;
    return Evaluator<NoStat>{data, none}.eval(expr, row, 0);
}

double evalCall(const cvar& node, const PlotData& data, uint64_t row) {
    static const NoStat none;
    const cvar& v = node.deref();
    if (v.tag() != cvar::Function) return cNaN;
    return Evaluator<NoStat>{data, none}.call(*v.f_, row, 0);
}

double evalAfterStat(const cvar& expr, const PlotData& data, uint64_t row, const StatValues& stat) {
    return Evaluator<StatValues>{data, stat}.eval(expr, row, 0);
}

double evalAfterStatCall(const cvar& node, const PlotData& data, uint64_t row, const StatValues& stat) {
    const cvar& v = node.deref();
    if (v.tag() != cvar::Function) return cNaN;
    return Evaluator<StatValues>{data, stat}.call(*v.f_, row, 0);
}

double callArg(const CallContext& context, uint64_t i, double fallback) {
    const cvar& v = context.node.deref();
    // The fallback stands for an absent argument only. A present one is evaluated at the context's
    // row, with the depth count starting again at 0.
    if (v.tag() != cvar::Function || i >= v.f_->args.size()) return fallback;
    return evalExpr(v.f_->args[i], context.data, context.row);
}

bool headIs(const cvar& value, const char* name) {
    const cvar& v = value.deref();
    // The name must match exactly, including case; the arguments play no part.
    return v.tag() == cvar::Function && v.f_->name == name;
}

bool headIsOneOf(const cvar& value, const char* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (headIs(value, names[i])) return true;
    return false;
}

uint64_t truncToUint64(double v) {
    // Written as a negation so that NaN is caught along with zero and negative values.
    if (!(v > 0)) return 0;
    // The bound is 2^64, the first value that does not fit. Converting it or anything larger would
    // be undefined behaviour, so the result saturates.
    if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return uint64_t(v);
}

double splitMixUnit(uint64_t seed, uint64_t row) {
    // Adding 1 to the row keeps seed 0 at row 0 from starting with z = 0, which the mixing steps
    // would leave at 0. No state is carried between calls, so rows can be computed in any order.
    uint64_t z = seed + (row + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Keeps the upper 53 bits and divides by 2^53, so the result is at least 0 and below 1.
    return double(z >> 11) / 9007199254740992.0;
}

} // namespace vx::rk::detail
