// The KVON text writer and the operator precedence table it shares with the KVON reader.
#include "vx/KVONWriter.h"

#include <array>
#include <charconv>
#include <cmath>
#include <iterator>

namespace vx {

namespace {

// A container payload may be null; it is written as the empty container.
template <class T> const T& orEmpty(const T* payload) noexcept {
    static const T empty{};
    return payload ? *payload : empty;
}

// Precedence levels of the operator vocabulary of the C++ dialect, 1 binding tightest.
struct OperatorLevel {
    const char* head;
    int level;
    unsigned char leftToRight;
};

// clang-format off
constexpr OperatorLevel operatorLevels[] = {
    {"Scope", 1, 1},
    {"Arrow", 2, 1},          {"Call", 2, 1},           {"Dot", 2, 1},           {"Field", 2, 1},
    {"Idx", 2, 1},            {"PostDec", 2, 1},        {"PostInc", 2, 1},       {"PtrCall", 2, 1},
    {"TemplatedPtrCall", 2, 1},
    {"Amp", 3, 0},            {"BitComplement", 3, 0},  {"CoAwait", 3, 0},       {"Dec", 3, 0},
    {"Delete", 3, 0},         {"DeleteArray", 3, 0},    {"Forge", 3, 0},         {"Inc", 3, 0},
    {"Move", 3, 0},           {"Neg", 3, 0},            {"New", 3, 0},           {"NewArray", 3, 0},
    {"NewOrPlacement", 3, 0}, {"Not", 3, 0},            {"Pos", 3, 0},           {"Pow", 3, 0},
    {"Sizeof", 3, 0},         {"Star", 3, 0},
    {"ArrowStar", 4, 1},      {"ConstCast", 4, 1},      {"DotStar", 4, 1},       {"DynamicCast", 4, 1},
    {"ReinterpretCast", 4, 1}, {"StaticCast", 4, 1},
    {"Div", 5, 1},            {"Mod", 5, 1},            {"Mul", 5, 1},
    {"Add", 6, 1},            {"Sub", 6, 1},
    {"Push", 7, 1},           {"ShiftL", 7, 1},         {"ShiftR", 7, 1},
    {"Compare", 8, 1},
    {"GE", 9, 1},             {"GT", 9, 1},             {"LE", 9, 1},            {"LT", 9, 1},
    {"EQ", 10, 1},            {"NE", 10, 1},
    {"BitAnd", 11, 1},
    {"BitXOr", 12, 1},
    {"BitOr", 13, 1},
    {"And", 14, 1},
    {"Or", 15, 1},
    {"AddBy", 16, 0},         {"Alt", 16, 1},           {"BitAndBy", 16, 0},     {"BitOrBy", 16, 0},
    {"BitXOrBy", 16, 0},      {"CoYield", 16, 0},       {"DivBy", 16, 0},        {"ModBy", 16, 0},
    {"MulBy", 16, 0},         {"Select", 16, 0},        {"Set", 16, 0},          {"ShiftLBy", 16, 0},
    {"ShiftRBy", 16, 0},      {"SubBy", 16, 0},         {"Var", 16, 0},          {"VarSet", 16, 0},
    {"Yields", 16, 1},
    {"Comma", 17, 1},         {"Range", 17, 1},
};
// clang-format on

// The nodes written in operator form; a head with another argument count is written as a call.
struct WriterOperator {
    const char* head;
    uint64_t arity;
    std::string_view text;
};

constexpr WriterOperator writerOperators[] = {
    {"Set", 2, " = "}, {"Yields", 2, " => "}, {"Or", 2, " || "}, {"And", 2, " && "}, {"EQ", 2, " == "},
    {"NE", 2, " != "}, {"LT", 2, " < "},      {"GT", 2, " > "},  {"LE", 2, " <= "},  {"GE", 2, " >= "},
    {"Add", 2, " + "}, {"Sub", 2, " - "},     {"Mul", 2, " * "}, {"Div", 2, " / "},  {"Mod", 2, " % "},
    {"Pow", 2, "^"},   {"Not", 1, "!"},       {"Neg", 1, "-"},
};

cuint128 hashOf(const char* text, uint64_t seed) noexcept {
    return cMurmurHash3(text, std::char_traits<char>::length(text), seed);
}

struct HashKey {
    size_t operator()(const cuint128& k) const noexcept { return size_t(uint64_t(k) ^ uint64_t(k >> 64)); }
};

// Levels by the symbol hash of the head name.
const CHashMap<cuint128, const OperatorLevel*, HashKey>& levelsByHash() {
    static const auto table = [] {
        CHashMap<cuint128, const OperatorLevel*, HashKey> byHash;
        for (const OperatorLevel& entry : operatorLevels)
            byHash.emplace(hashOf(entry.head, cSymbolSeed), &entry);
        return byHash;
    }();
    return table;
}

// The writer operator whose node hash (head and arity) `node` carries. The argument count must
// agree too: a node whose stored hash went stale after a push is written as a call, so that no
// argument is dropped or read past the end.
const WriterOperator* writerOperatorOf(const cvar::cfunc& node) {
    static const auto hashes = [] {
        std::array<cuint128, std::size(writerOperators)> h{};
        for (size_t i = 0; i < h.size(); ++i)
            h[i] = hashOf(writerOperators[i].head, cFuncSeed(writerOperators[i].arity));
        return h;
    }();
    for (size_t i = 0; i < hashes.size(); ++i)
        if (hashes[i] == node.hash && node.args.size() == writerOperators[i].arity)
            return &writerOperators[i];
    return nullptr;
}

void put(std::ostream& os, std::string_view text) {
    os.write(text.data(), std::streamsize(text.size()));
}

// The stream's newline, flushed so that each line reaches the destination at once.
void endLine(std::ostream& os) {
    os.put(os.widen('\n'));
    os.flush();
}

void writeInteger(std::ostream& os, int64_t n) {
    char text[24];
    const auto end = std::to_chars(std::begin(text), std::end(text), n).ptr;
    put(os, std::string_view(text, size_t(end - text)));
}

// General notation with 17 significant digits, locale-free; ".0" keeps an integral text a float.
// The non-finite values have no number form: they are written as marker strings, negative
// infinity with its sign so that it stays apart from positive infinity.
void writeFloat(std::ostream& os, double d) {
    if (std::isnan(d)) return put(os, "\"@nan\"");
    if (std::isinf(d)) return put(os, d < 0 ? "\"-@inf\"" : "\"@inf\"");
    char text[32];
    const auto end = std::to_chars(std::begin(text), std::end(text), d, std::chars_format::general, 17).ptr;
    const std::string_view digits(text, size_t(end - text));
    put(os, digits);
    if (digits.find_first_of(".eE") == std::string_view::npos) put(os, ".0");
}

void writeQuoted(std::ostream& os, const cstr& text) {
    cstr escaped(text);
    kvonWriteString(escaped);
    os.put('"');
    put(os, escaped);
    os.put('"');
}

void writeKey(std::ostream& os, const cstr& key) {
    if (key.find('\0') == cstr::npos && kvonIsBare(key))
        put(os, key);
    else
        writeQuoted(os, key);
}

void writeCall(std::ostream& os, const cvar::cfunc& node) {
    put(os, node.name);
    os.put('(');
    for (size_t i = 0; i < node.args.size(); ++i) {
        if (i) os.put(' ');
        kvonWriter(os, node.args[i], cstr(), 100, false);
    }
    os.put(')');
}

void writeNode(std::ostream& os, const cvar::cfunc& node, int precedence, bool equalLevel) {
    const WriterOperator* op = writerOperatorOf(node);
    if (!op)
        writeCall(os, node);
    else if (op->arity == 2)
        kvonWriteInfix(os, node, op->text, precedence, equalLevel);
    else
        kvonWritePrefix(os, node, op->text, equalLevel ? precedence - 1 : precedence);
}

void writeVector(std::ostream& os, const cvar::vector_t& elements, const cstr& indent) {
    os.put('[');
    for (size_t i = 0; i < elements.size(); ++i) {
        const cvar& element = elements[i];
        if (i && element.deref().t_ == cvar::Map) {
            endLine(os);
            put(os, indent);
        } else if (i) {
            os.put(' ');
        }
        kvonWriter(os, element, indent, 100, false);
    }
    os.put(']');
}

void writeMap(std::ostream& os, const cvar::map_t& map, const cstr& indent) {
    const cstr inner = kvonOpenBlock(os, indent);
    bool first = true;
    for (const auto& [key, value] : map) {
        if (!first) endLine(os);
        first = false;
        put(os, inner);
        writeKey(os, key);
        put(os, ": ");
        kvonWriter(os, value, inner, 100, false);
    }
    endLine(os);
    kvonCloseBlock(os, inner);
}

void writeSet(std::ostream& os, const cvar::set_t& set, const cstr& indent) {
    put(os, "{|");
    bool first = true;
    for (const cvar& member : set) {
        if (!first) os.put(' ');
        first = false;
        kvonWriter(os, member, indent, 100, false);
    }
    os.put('}');
}

} // namespace

std::ostream& kvonWriter(std::ostream& os, const cvar& value, cstr indent, int precedence, bool equalLevel) {
    try {
        switch (value.t_) {
        case cvar::Null: put(os, "null"); break;
        case cvar::Bool: put(os, value.b_ ? "true" : "false"); break;
        case cvar::Integer: writeInteger(os, value.i_); break;
        case cvar::Float: writeFloat(os, value.d_); break;
        case cvar::String: writeQuoted(os, orEmpty(value.s_)); break;
        case cvar::Symbol: put(os, value.sym_ ? value.sym_->name : orEmpty<cstr>(nullptr)); break;
        case cvar::Vector: writeVector(os, orEmpty(value.v_), indent); break;
        case cvar::Function:
            if (value.f_)
                writeNode(os, *value.f_, precedence, equalLevel);
            else
                put(os, "()");
            break;
        case cvar::Map: writeMap(os, orEmpty(value.m_), indent); break;
        // The target stands where the reference stands, context included: an operator node behind
        // a reference keeps the parentheses it needs there, or the text would read back as
        // another tree.
        case cvar::Reference: kvonWriter(os, *value.ref_, std::move(indent), precedence, equalLevel); break;
        case cvar::Set: writeSet(os, orEmpty(value.set_), indent); break;
        case cvar::Object: value.output(os); break;
        default: throw CError("invalid type: " + value);
        }
    } catch (...) {
        translateCurrentException();
    }
    return os;
}

void kvonWriteInfix(std::ostream& os, const cvar::cfunc& node, std::string_view op, int precedence,
                    bool equalLevel) {
    try {
        if (node.args.size() != 2) return writeCall(os, node);
        unsigned char leftToRight = 1;
        const int level = operatorPrecedence(node.name, &leftToRight);
        const bool parenthesised = level > precedence || (level == precedence && equalLevel);
        if (parenthesised) os.put('(');
        // The left operand's own level, looked up through references as the writer writes them.
        const cvar& left = node.args[0].deref();
        int leftLevel = -1;
        unsigned char leftLeftToRight = 1;
        if (left.t_ == cvar::Function && left.f_)
            leftLevel = operatorPrecedence(left.f_->name, &leftLeftToRight);
        const bool leftFlag = !leftToRight || (leftLevel == level && !leftLeftToRight);
        kvonWriter(os, node.args[0], cstr(), level, leftFlag);
        put(os, op);
        kvonWriter(os, node.args[1], cstr(), level, leftToRight != 0);
        if (parenthesised) os.put(')');
    } catch (...) {
        translateCurrentException();
    }
}

void kvonWritePrefix(std::ostream& os, const cvar::cfunc& node, std::string_view op, int precedence) {
    try {
        if (node.args.size() != 1) return writeCall(os, node);
        unsigned char leftToRight = 0;
        const int level = operatorPrecedence(node.name, &leftToRight);
        const bool parenthesised = level > precedence;
        if (parenthesised) os.put('(');
        put(os, op);
        if (op.starts_with('-')) {
            // "-" directly before a digit would read as a negative literal: a negation keeps its
            // operand in parentheses.
            os.put('(');
            kvonWriter(os, node.args[0], cstr(), 100, false);
            os.put(')');
        } else {
            kvonWriter(os, node.args[0], cstr(), level, false);
        }
        if (parenthesised) os.put(')');
    } catch (...) {
        translateCurrentException();
    }
}

// The escapes are exactly those of a JSON string.
void kvonWriteString(cstr& text) {
    jsonEscape(text);
}

cstr kvonOpenBlock(std::ostream& os, cstr indent) {
    try {
        os.put('{');
        endLine(os);
        indent += "  ";
        return indent;
    } catch (...) {
        translateCurrentException();
    }
}

void kvonCloseBlock(std::ostream& os, cstr indent) {
    try {
        indent.resize(indent.size() < 2 ? 0 : indent.size() - 2);
        put(os, indent);
        os.put('}');
    } catch (...) {
        translateCurrentException();
    }
}

int operatorPrecedence(const cstr& head, unsigned char* leftToRight) {
    try {
        const auto& table = levelsByHash();
        const auto hit = table.find(cMurmurHash3(head.data(), head.size(), cSymbolSeed));
        if (hit == table.end()) return -1;
        *leftToRight = hit->second->leftToRight;
        return hit->second->level;
    } catch (...) {
        translateCurrentException();
    }
}

} // namespace vx
