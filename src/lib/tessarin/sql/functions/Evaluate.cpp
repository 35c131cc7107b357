// Evaluation of expression trees for one row: logic with SQL's three-valued NULL rules, comparisons,
// BETWEEN, IN, CASE, casts, arithmetic with overflow checks and pattern matching.
#include <algorithm>
#include <bit>
#include <cstring>
#include <ctime>
#include <limits>

#include <memory>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "sql/base/Intervals.h"
#include "sql/base/Tokens.h"
#include "sql/base/ValueConversion.h"
#include "sql/base/ValueOperators.h"
#include "sql/functions/Evaluator.h"

namespace vx::rk {

using detail::sqlError;
using Op = ValueExpr::Op;
using Quantifier = ValueExpr::Quantifier;

namespace {

using Truth = Evaluator::Truth;

Truth truthOf(const cvar& value) {
    if (countsAsNull(value)) return Truth::Unknown;
    return countsAsTrue(value) ? Truth::True : Truth::False;
}

cvar valueOf(Truth t) {
    if (t == Truth::Unknown) return cvar();
    return cvar(t == Truth::True);
}

bool isFalseValue(const cvar& given) {
    const cvar& v = given.deref();
    switch (v.tag()) {
    case cvar::Bool: return !v.b_;
    case cvar::Integer: return v.i_ == 0;
    case cvar::Float: return v.d_ == 0.0;
    default: return false;
    }
}

// ---- pattern matching ----

// A byte that starts no valid UTF-8 sequence stands for itself, above every code point: it never
// equals a character, and two such bytes are equal when they are the same byte.
constexpr uint32_t kRawByte = 0x110000;

// One code point of UTF-8 text, or kRawByte plus the byte at `i` where no valid sequence starts there
// (a truncated or overlong sequence, a surrogate or a value above U+10FFFF).
uint32_t nextCodePoint(const cstr& text, size_t& i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 1) {
        ++i;
        return c;
    }
    const auto raw = [&] {
        ++i;
        return kRawByte + c;
    };
    if (length == 0 || i + length > text.size()) return raw();
    uint32_t cp = c & (0xff >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
        const unsigned char d = static_cast<unsigned char>(text[i + k]);
        if ((d >> 6) != 2) return raw();
        cp = (cp << 6) | (d & 0x3f);
    }
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return raw();
    i += length;
    return cp;
}

bool validUtf8(const cstr& text) {
    for (size_t i = 0; i < text.size();)
        if (nextCodePoint(text, i) >= kRawByte) return false;
    return true;
}

std::vector<uint32_t> codePoints(const cstr& text, bool foldCase) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = nextCodePoint(text, i);
        if (foldCase && cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
        out.push_back(cp);
    }
    return out;
}

// The byte order of two strings, the order compareValues gives them: negative, zero or positive. Short
// texts such as dates differ within their first words, compared eight bytes at a time.
int textOrder(const cvar& a, const cvar& b) {
    const std::string_view x = a.s_ ? std::string_view(*a.s_) : std::string_view();
    const std::string_view y = b.s_ ? std::string_view(*b.s_) : std::string_view();
    const size_t common = std::min(x.size(), y.size());
    size_t i = 0;
    for (; i + 8 <= common; i += 8) {
        uint64_t p, q;
        std::memcpy(&p, x.data() + i, 8);
        std::memcpy(&q, y.data() + i, 8);
        if (p == q) continue;
        // Words in byte order compare as numbers.
        if constexpr (std::endian::native == std::endian::little) {
            p = __builtin_bswap64(p);
            q = __builtin_bswap64(q);
        }
        return p < q ? -1 : 1;
    }
    for (; i < common; ++i)
        if (x[i] != y[i]) return uint8_t(x[i]) < uint8_t(y[i]) ? -1 : 1;
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
}

} // namespace

// A LIKE pattern as literals, "_" and "%", for the escape and case rule it was compiled with.
struct LikePattern {
    cstr source;
    uint32_t escape = 0;
    bool foldCase = false;
    bool made = false;
    std::vector<uint32_t> items;
    // The pattern ends with its escape character: `items` hold what comes before it and a "%", so a
    // match of them is a match that arrives at that escape, which fails.
    bool trailingEscape = false;
    // A pattern of one ASCII literal with "%" before, after, both or neither, matched by its bytes:
    // an ASCII byte of UTF-8 text is always a code point of its own.
    bool literalOnly = false;
    bool anyBefore = false;
    bool anyAfter = false;
    std::string literal;
};

Evaluator::Evaluator(ParameterValues& parameters, SubqueryRuns& subqueries)
    : parameters_(parameters), subqueries_(subqueries), likePattern_(std::make_unique<LikePattern>()) {}

Evaluator::~Evaluator() = default;

namespace {

// The items of a compiled LIKE pattern besides the characters: "_" and a run of "%".
constexpr uint32_t kOne = 0xffffffffu;
constexpr uint32_t kAny = 0xfffffffeu;

// Whether the whole text matches the compiled items.
bool likeItemsMatch(const cstr& text, const LikePattern& last) {
    const bool foldCase = last.foldCase;
    if (last.literalOnly) {
        const std::string_view t(text.data(), text.size()), literal(last.literal);
        if (last.anyBefore && last.anyAfter) return t.find(literal) != std::string_view::npos;
        if (t.size() < literal.size()) return false;
        if (last.anyBefore) return t.substr(t.size() - literal.size()) == literal;
        if (last.anyAfter) return t.substr(0, literal.size()) == literal;
        return t == literal;
    }
    const std::vector<uint32_t>& p = last.items;
    // Byte offsets into the text, each at the start of a code point.
    size_t si = 0, pi = 0, star = SIZE_MAX, resume = 0;
    while (si < text.size()) {
        if (pi < p.size() && p[pi] == kAny) {
            star = pi++;
            resume = si;
            continue;
        }
        size_t next = si;
        const unsigned char byte = static_cast<unsigned char>(text[si]);
        uint32_t c = byte < 0x80 ? (++next, byte) : nextCodePoint(text, next);
        if (foldCase && c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (pi < p.size() && (p[pi] == kOne || p[pi] == c)) {
            ++pi;
            si = next;
        } else if (star != SIZE_MAX) {
            pi = star + 1;
            if (static_cast<unsigned char>(text[resume]) < 0x80)
                ++resume;
            else
                nextCodePoint(text, resume);
            si = resume;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == kAny)
        ++pi;
    return pi == p.size();
}

// LIKE without backtracking blow-up: the pattern becomes literals, "_" and "%", and one pass with the
// position of the last "%" to fall back to matches in time proportional to text times pattern. `last`
// keeps the last pattern compiled for the next row. The text is decoded as it is matched.
bool likeMatch(const cstr& text, const cstr& pattern, uint32_t escape, bool foldCase, LikePattern& last) {
    if (!last.made || last.escape != escape || last.foldCase != foldCase || last.source != pattern) {
        last.made = false;
        const std::vector<uint32_t> raw = codePoints(pattern, foldCase);
        // ILIKE folds the escape character along with the pattern.
        uint32_t folded = escape;
        if (foldCase && folded >= 'A' && folded <= 'Z') folded += 'a' - 'A';
        std::vector<uint32_t> p;
        last.trailingEscape = false;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == folded && i + 1 >= raw.size()) {
                last.trailingEscape = true;
                if (p.empty() || p.back() != kAny) p.push_back(kAny);
            } else if (raw[i] == folded) {
                p.push_back(raw[++i]);
            } else if (raw[i] == '%') {
                if (p.empty() || p.back() != kAny) p.push_back(kAny);
            } else if (raw[i] == '_') {
                p.push_back(kOne);
            } else {
                p.push_back(raw[i]);
            }
        }
        last.items = std::move(p);
        const std::vector<uint32_t>& items = last.items;
        last.anyBefore = !items.empty() && items.front() == kAny;
        last.anyAfter = items.size() > size_t(last.anyBefore) && items.back() == kAny;
        last.literalOnly = !foldCase;
        last.literal.clear();
        for (size_t i = last.anyBefore; i + last.anyAfter < items.size() && last.literalOnly; ++i) {
            last.literalOnly = items[i] < 0x80;
            last.literal.push_back(char(items[i]));
        }
        last.source = pattern;
        last.escape = escape;
        last.foldCase = foldCase;
        last.made = true;
    }
    if (!last.trailingEscape) return likeItemsMatch(text, last);
    // The matcher arrives at a trailing escape wherever what comes before it matches the start of the
    // text, with text left or not; elsewhere the pattern stops matching before it.
    if (likeItemsMatch(text, last)) sqlError("LIKE pattern cannot end with escape character");
    return false;
}

// The most digits of a repetition count that RE2 reads; a longer count is literal text to it.
constexpr size_t kLongestRepeatCount = 9;

// SIMILAR TO in RE2's syntax: "%" and "_" become ".*" and ".", the regular-expression operators stay,
// and the bytes that are operators only to RE2 are escaped. Bracket expressions pass as they are.
std::string similarToRegex(const cstr& pattern, uint32_t escape) {
    std::string re;
    bool inBracket = false;
    // Bytes of the bracket expression so far: a "]" right after "[" or "[^" is a member.
    size_t bracketLength = 0;
    for (size_t i = 0; i < pattern.size();) {
        const size_t start = i;
        const uint32_t cp = nextCodePoint(pattern, i);
        const std::string bytes = pattern.substr(start, i - start);
        if (cp == escape) {
            if (i >= pattern.size()) sqlError("SIMILAR TO pattern cannot end with escape character");
            const size_t at = i;
            nextCodePoint(pattern, i);
            const std::string escaped = pattern.substr(at, i - at);
            const unsigned char first = static_cast<unsigned char>(escaped[0]);
            if (escaped.size() == 1 && first < 0x80 && !std::isalnum(first)) re += "\\";
            re += escaped;
            if (inBracket) ++bracketLength;
            continue;
        }
        if (inBracket && cp == '[' && i < pattern.size() && pattern[i] == ':') {
            // A class name such as [:digit:] is copied whole.
            const size_t close = pattern.find(":]", i + 1);
            if (close != cstr::npos) {
                re += pattern.substr(start, close + 2 - start);
                i = close + 2;
                ++bracketLength;
                continue;
            }
        }
        if (inBracket) {
            const bool member = bracketLength == 0 || (bracketLength == 1 && re.back() == '^');
            if (cp == ']' && !member) inBracket = false;
            if (cp == '\\' || (cp == ']' && member)) re += "\\";
            re += bytes;
            ++bracketLength;
            continue;
        }
        switch (cp) {
        case '%': re += ".*"; break;
        case '_': re += "."; break;
        case '[':
            inBracket = true;
            bracketLength = 0;
            re += "[";
            break;
        case '{': {
            // "{" and a digit open a bound, {m}, {m,} or {m,n}, which must close; any other "{" is
            // literal. RE2 would take an unclosed bound, or a count with a leading zero or too long for
            // it to read, as literal text: each count goes to it without leading zeros and cut to the
            // digits it reads, which keeps a count too long still too large, so RE2 refuses it.
            size_t end = i;
            std::string bound = "{";
            const auto count = [&] {
                const size_t first = end;
                while (end < pattern.size() && pattern[end] >= '0' && pattern[end] <= '9')
                    ++end;
                size_t significant = first;
                while (significant + 1 < end && pattern[significant] == '0')
                    ++significant;
                bound += pattern.substr(significant, std::min(end - significant, kLongestRepeatCount));
            };
            if (end < pattern.size() && pattern[end] >= '0' && pattern[end] <= '9') {
                count();
                if (end < pattern.size() && pattern[end] == ',') {
                    ++end;
                    bound += ",";
                    count();
                }
                if (end >= pattern.size() || pattern[end] != '}')
                    sqlError("invalid SIMILAR TO pattern: missing }");
                i = end + 1;
                re += bound + "}";
            } else {
                re += bytes;
            }
            break;
        }
        case '|':
        case '*':
        case '+':
        case '?':
        case '(':
        case ')':
        case '}': re += bytes; break;
        case '.':
        case '^':
        case '$':
        case ']':
        case '\\': re += "\\" + bytes; break;
        default: re += bytes;
        }
    }
    return "(?:" + re + ")";
}

// RE2's description of why an expression failed to compile, without the part of the expression it
// quotes.
std::string compileFailure(const re2::RE2& expression) {
    std::string description = expression.error();
    const std::string quoted = ": " + expression.error_arg();
    if (!expression.error_arg().empty() && description.size() > quoted.size() &&
        description.compare(description.size() - quoted.size(), quoted.size(), quoted) == 0)
        description.resize(description.size() - quoted.size());
    return description;
}

// RE2 matches in time linear in the text, whatever the pattern. UTF-8 text and patterns match by
// characters; where either is not valid UTF-8 both are taken as bytes (RE2's Latin-1 mode). The last
// compiled pattern is kept for the next row; a pattern that fails to compile is never kept, so each
// evaluation reports it.
bool similarMatch(const cstr& text, const cstr& pattern, uint32_t escape) {
    struct Compiled {
        std::string source;
        bool bytes = false;
        std::unique_ptr<re2::RE2> expression;
    };
    thread_local Compiled last;
    std::string re = similarToRegex(pattern, escape);
    const bool bytes = !validUtf8(text) || !validUtf8(pattern);
    if (!last.expression || last.bytes != bytes || last.source != re) {
        re2::RE2::Options options;
        options.set_log_errors(false);
        // "%" and "_" match line breaks too.
        options.set_dot_nl(true);
        if (bytes) options.set_encoding(re2::RE2::Options::EncodingLatin1);
        auto expression = std::make_unique<re2::RE2>(re, options);
        if (!expression->ok()) sqlError("invalid SIMILAR TO pattern: " + compileFailure(*expression));
        last.source = std::move(re);
        last.bytes = bytes;
        last.expression = std::move(expression);
    }
    return re2::RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *last.expression);
}

cstr textForm(const cvar& value) {
    if (value.isString()) return static_cast<const cstr&>(value);
    return value.deref().toString();
}

// The text of a value: a string read in place, any other value's text form made in `copy`.
const cstr& textOf(const cvar& value, cstr& copy) {
    if (value.tag() == cvar::String && value.s_) return *value.s_;
    if (value.isString()) return static_cast<const cstr&>(value);
    return copy = textForm(value);
}

} // namespace

cvar Evaluator::evaluate(const ValueExpr& node, const Row& row) {
    switch (node.kind) {
    case ValueExpr::Literal: return node.parameter < 0 ? node.value : parameters_.parameterValue(node);
    case ValueExpr::Column:
        if (node.columnIndex < 0) sqlError("unbound expression column");
        if (uint64_t(node.columnIndex) >= row.size()) sqlError("expression column is outside the row");
        return row[size_t(node.columnIndex)];
    case ValueExpr::Function: return callFunction(node, row);
    case ValueExpr::Cast: return castValue(evaluate(*node.left, row), node.castType);
    case ValueExpr::Case: return evaluateCase(node, row);
    case ValueExpr::ScalarSubquery:
        if (!node.scalarSubquery) sqlError("unbound scalar subquery");
        return subqueries_.scalarSubqueryValue(*node.scalarSubquery, row);
    case ValueExpr::Exists:
        if (!node.subquery) sqlError("unbound EXISTS subquery");
        return cvar(subqueries_.subqueryExists(*node.subquery, row));
    case ValueExpr::RowIn: return subqueries_.evaluateRowIn(node, row);
    case ValueExpr::Window: sqlError("window function was not materialized");
    case ValueExpr::Compare: return evaluateComparison(node, row);
    case ValueExpr::Between: return evaluateBetween(node, row);
    case ValueExpr::In: return evaluateIn(node, row);
    case ValueExpr::Like: return evaluatePattern(node, row);
    // Logic goes the way conditions are decided, with the same order and short cuts.
    case ValueExpr::And:
    case ValueExpr::Or:
    case ValueExpr::Not: return valueOf(truth(node, row));
    case ValueExpr::IsNull: return cvar(countsAsNull(evaluate(*node.left, row)));
    case ValueExpr::IsNotNull: return cvar(!countsAsNull(evaluate(*node.left, row)));
    case ValueExpr::Negate: {
        const cvar v = evaluate(*node.left, row);
        if (countsAsNull(v)) return cvar();
        if (v.isFloat()) return cvar(-toDouble(v));
        const int64_t n = toInteger(v);
        if (n == std::numeric_limits<int64_t>::min()) integerOutOfRange();
        return cvar(-n);
    }
    case ValueExpr::Add:
    case ValueExpr::Subtract:
    case ValueExpr::Multiply:
    case ValueExpr::Divide: {
        cvar ownedLeft, ownedRight;
        const cvar& l = operand(*node.left, row, ownedLeft);
        const cvar& r = operand(*node.right, row, ownedRight);
        return arithmetic(l, r, node.kind);
    }
    // Grouped levels replace their aggregate calls by result columns; any other place has none.
    case ValueExpr::Aggregate: sqlError("aggregate functions are not allowed here");
    }
    return cvar();
}

cvar Evaluator::evaluateCase(const ValueExpr& node, const Row& row) {
    for (size_t i = 0; i + 1 < node.args.size(); i += 2)
        if (holds(node.args[i], row)) return evaluate(node.args[i + 1], row);
    if (node.right) return evaluate(*node.right, row);
    return cvar();
}

namespace {

// `v BETWEEN low AND high` (or NOT BETWEEN) in three-valued logic, as v >= low AND v <= high: a null
// bound leaves the result open only when the other bound does not already decide it.
Truth betweenTruth(const cvar& v, const cvar& low, const cvar& high, Op op) {
    const auto side = [&](const cvar& bound, Op sideOp) {
        if (countsAsNull(v) || countsAsNull(bound)) return Truth::Unknown;
        return compareValues(v, bound, sideOp) ? Truth::True : Truth::False;
    };
    const Truth above = side(low, Op::Ge);
    const Truth below = above == Truth::False ? Truth::False : side(high, Op::Le);
    const Truth inside = above == Truth::False || below == Truth::False ? Truth::False
                         : above == Truth::True && below == Truth::True ? Truth::True
                                                                        : Truth::Unknown;
    if (op != Op::NotBetween || inside == Truth::Unknown) return inside;
    return inside == Truth::False ? Truth::True : Truth::False;
}

} // namespace

const cvar& Evaluator::operand(const ValueExpr& e, const Row& row, cvar& owned) {
    if (const cvar* value = placed(e, row)) return *value;
    return owned = evaluate(e, row);
}

bool Evaluator::holds(const ValueExpr& node, const Row& row) {
    return truth(node, row) == Truth::True;
}

Evaluator::Truth Evaluator::truth(const ValueExpr& node, const Row& row) {
    switch (node.kind) {
    case ValueExpr::And: {
        const Truth l = truth(*node.left, row);
        if (l == Truth::False) return l;
        const Truth r = truth(*node.right, row);
        if (r == Truth::False) return r;
        return l == Truth::True && r == Truth::True ? Truth::True : Truth::Unknown;
    }
    case ValueExpr::Or: {
        const Truth l = truth(*node.left, row);
        if (l == Truth::True) return l;
        const Truth r = truth(*node.right, row);
        if (r == Truth::True) return r;
        return l == Truth::False && r == Truth::False ? Truth::False : Truth::Unknown;
    }
    case ValueExpr::Not: {
        const Truth t = truth(*node.left, row);
        return t == Truth::Unknown ? t : t == Truth::True ? Truth::False : Truth::True;
    }
    case ValueExpr::Compare: {
        // Operands in place that the comparison takes as they are: compared without a value made.
        if (node.quantifier != Quantifier::None || int(node.op) < 0 || node.op > Op::Ge) break;
        const cvar* left = placed(*node.left, row);
        const cvar* right = left ? placed(*node.right, row) : nullptr;
        if (!right) break;
        // The operand the comparison converts, taken as it is compared where that makes no value of its
        // own; the other one stays as it is.
        const cvar*& converted = node.convertsLeft ? left : right;
        if (node.conversion.changes(node.convertsLeft ? *right : *left)) break;
        cvar widened;
        converted = node.conversion.inPlace(*converted, widened);
        if (!converted) break;
        if (left->tag() == cvar::Integer && right->tag() == cvar::Integer)
            return compareIntegers(left->i_, right->i_, node.op) ? Truth::True : Truth::False;
        if (left->tag() == cvar::String && right->tag() == cvar::String)
            return compareIntegers(textOrder(*left, *right), 0, node.op) ? Truth::True : Truth::False;
        if (countsAsNull(*left) || countsAsNull(*right)) return Truth::Unknown;
        return compareValues(*left, *right, node.op) ? Truth::True : Truth::False;
    }
    case ValueExpr::Between: {
        if (node.args.size() != 2) break;
        const cvar* v = placed(*node.left, row);
        const cvar* low = v ? placed(node.args[0], row) : nullptr;
        const cvar* high = low ? placed(node.args[1], row) : nullptr;
        if (!high) break;
        cvar widenedLow, widenedHigh;
        low = node.conversion.inPlace(*low, widenedLow);
        high = node.conversion.inPlace(*high, widenedHigh);
        if (!low || !high) break;
        if (node.op == Op::Between && v->tag() == cvar::Integer && low->tag() == cvar::Integer &&
            high->tag() == cvar::Integer)
            return v->i_ >= low->i_ && v->i_ <= high->i_ ? Truth::True : Truth::False;
        return betweenTruth(*v, *low, *high, node.op);
    }
    default: break;
    }
    return truthOf(evaluate(node, row));
}

cvar Evaluator::evaluateComparison(const ValueExpr& node, const Row& row) {
    cvar ownedLeft, ownedRight;
    const cvar& given = operand(*node.left, row, ownedLeft);
    if (node.quantifier != Quantifier::None) return subqueries_.compareQuantified(node, given, row);
    if (node.op == Op::IsTrue) return cvar(!countsAsNull(given) && countsAsTrue(given));
    if (node.op == Op::IsFalse) return cvar(!countsAsNull(given) && isFalseValue(given));
    const cvar& other = operand(*node.right, row, ownedRight);
    const cvar& left = node.convertsLeft ? node.conversion.apply(given, ownedLeft) : given;
    const cvar& right = node.convertsLeft ? other : node.conversion.apply(other, ownedRight);
    const bool ln = countsAsNull(left);
    const bool rn = countsAsNull(right);
    if (node.op == Op::IsDistinctFrom || node.op == Op::IsNotDistinctFrom) {
        const bool same = (ln && rn) || (!ln && !rn && compareValues(left, right, Op::Eq));
        return cvar(node.op == Op::IsDistinctFrom ? !same : same);
    }
    if (ln || rn) return cvar();
    return cvar(compareValues(left, right, node.op));
}

cvar Evaluator::evaluateBetween(const ValueExpr& node, const Row& row) {
    if (node.args.size() != 2) sqlError("invalid BETWEEN expression");
    cvar ownedValue, ownedLow, ownedHigh;
    const cvar& v = operand(*node.left, row, ownedValue);
    const cvar& low = node.conversion.apply(operand(node.args[0], row, ownedLow), ownedLow);
    const cvar& high = node.conversion.apply(operand(node.args[1], row, ownedHigh), ownedHigh);
    return valueOf(betweenTruth(v, low, high, node.op));
}

cvar Evaluator::evaluateIn(const ValueExpr& node, const Row& row) {
    const cvar v = evaluate(*node.left, row);
    if (node.subquery) return subqueries_.inSubquery(v, *node.subquery, row, node.op);
    // A list holds a value at least: none is a subquery that was not planned.
    if (node.args.empty()) sqlError("unbound IN subquery");
    if (countsAsNull(v)) return cvar();
    std::vector<cvar> candidates;
    candidates.reserve(node.args.size());
    for (const ValueExpr& arg : node.args)
        candidates.push_back(node.conversion(evaluate(arg, row)));
    return inValues(v, candidates, node.op);
}

std::vector<cvar> Evaluator::patternList(const ValueExpr& node, const Row& row) {
    if (node.subquery) return subqueries_.subqueryValues(*node.subquery, row);
    if (node.args.empty()) sqlError("unbound quantified pattern subquery");
    std::vector<cvar> patterns;
    patterns.reserve(node.args.size());
    for (const ValueExpr& arg : node.args)
        patterns.push_back(evaluate(arg, row));
    return patterns;
}

cvar Evaluator::evaluatePattern(const ValueExpr& node, const Row& row) {
    cvar ownedValue;
    const cvar& v = operand(*node.left, row, ownedValue);
    const bool quantified = node.quantifier != Quantifier::None;
    const bool any = node.quantifier == Quantifier::Any;
    // A null tested value leaves every match unknown, but ANY over no patterns is false and ALL true.
    if (countsAsNull(v)) return quantified && patternList(node, row).empty() ? cvar(!any) : cvar();
    uint32_t escape = '\\';
    if (node.escape) {
        const cvar e = evaluate(*node.escape, row);
        if (countsAsNull(e)) return cvar();
        if (!e.isString()) sqlError("pattern ESCAPE must be a string value");
        const cstr& text = static_cast<const cstr&>(e);
        size_t i = 0;
        escape = text.empty() ? 0 : nextCodePoint(text, i);
        if (text.empty() || i != text.size()) sqlError("pattern ESCAPE must be exactly one character");
    }
    const int mode = (int(node.op) - int(Op::Like)) / 2;
    const bool negated = (int(node.op) - int(Op::Like)) % 2 == 1;
    cstr textCopy;
    const cstr& text = textOf(v, textCopy);
    const auto matches = [&](const cvar& pattern) {
        cstr patternCopy;
        const cstr& p = textOf(pattern, patternCopy);
        const bool m =
            mode == 2 ? similarMatch(text, p, escape) : likeMatch(text, p, escape, mode == 1, *likePattern_);
        return negated ? !m : m;
    };
    if (!quantified) {
        cvar ownedPattern;
        const cvar& pattern = operand(*node.right, row, ownedPattern);
        if (countsAsNull(pattern)) return cvar();
        return cvar(matches(pattern));
    }
    bool sawNull = false;
    for (const cvar& pattern : patternList(node, row)) {
        if (countsAsNull(pattern)) {
            sawNull = true;
            continue;
        }
        const bool m = matches(pattern);
        if (any && m) return cvar(true);
        if (!any && !m) return cvar(false);
    }
    if (sawNull) return cvar();
    return cvar(!any);
}

} // namespace vx::rk
