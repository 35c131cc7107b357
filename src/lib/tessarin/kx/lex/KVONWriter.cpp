// The KVON text writer and the operator precedence table it shares with the KVON reader.
#include "vx/KVONWriter.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include "vx/cLimits.h"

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

// Bytes collected on the way to the stream and written to it in pieces of up to kCapacity, so that
// the stream sees one call per line instead of one per token. An end of line still reaches the
// stream at once, followed by a flush, as it did when every token went to the stream directly.
class StreamText {
public:
    explicit StreamText(std::ostream& os) : os_(os) {}
    StreamText(const StreamText&) = delete;
    StreamText& operator=(const StreamText&) = delete;

    void put(char c) {
        if (used_ == kCapacity) drain();
        buffer_[used_++] = c;
    }

    void put(std::string_view text) {
        if (text.size() > kCapacity - used_) {
            drain();
            if (text.size() >= kCapacity) return write(text.data(), text.size());
        }
        // An empty view may have no data at all, which memcpy must not be given.
        if (text.empty()) return;
        std::memcpy(buffer_ + used_, text.data(), text.size());
        used_ += text.size();
    }

    void putBlanks(size_t count) {
        static constexpr std::string_view blanks =
            "                                                                ";
        for (; count > blanks.size(); count -= blanks.size())
            put(blanks);
        put(blanks.substr(0, count));
    }

    // The stream's newline, widened through its locale, and a flush so that each line reaches the
    // destination at once.
    void endLine() {
        put(os_.widen('\n'));
        drain();
        os_.flush();
    }

    // Hands the collected bytes to the stream. The buffer is emptied first, so that a stream that
    // throws is never handed the same bytes twice.
    void drain() {
        const size_t used = used_;
        used_ = 0;
        if (used) write(buffer_, used);
    }

    // The stream itself, for writers of their own; everything collected so far goes before.
    std::ostream& stream() {
        drain();
        return os_;
    }

private:
    // Large against a line, small enough to clear on every call.
    static constexpr size_t kCapacity = 1024;

    void write(const char* bytes, size_t size) { os_.write(bytes, std::streamsize(size)); }

    std::ostream& os_;
    size_t used_ = 0;
    char buffer_[kCapacity]{};
};

// Runs `write` on a StreamText over `os`; what was collected reaches the stream also when `write`
// throws, and the exception leaves as a member of the error family.
template <class Write> void writeThrough(std::ostream& os, Write&& write) {
    try {
        StreamText out(os);
        try {
            write(out);
        } catch (...) {
            out.drain();
            throw;
        }
        out.drain();
    } catch (...) {
        translateCurrentException();
    }
}

// The indentation of a value: the caller's text followed by two blanks per enclosing map.
struct Indent {
    std::string_view text;
    size_t blanks = 0;

    Indent deeper() const { return {text, blanks + 2}; }
};

void putIndent(StreamText& out, const Indent& indent) {
    out.put(indent.text);
    out.putBlanks(indent.blanks);
}

// The escaped form of every byte, as kvonWriteString gives it: a byte is escaped alone, whatever
// stands around it, so that a string is written as runs of plain bytes and escapes of single ones.
struct ByteEscapes {
    std::array<bool, 256> plain{};
    std::array<cstr, 256> escape;

    ByteEscapes() {
        for (size_t byte = 0; byte < 256; ++byte) {
            cstr text(1, char(byte));
            kvonWriteString(text);
            plain[byte] = text.size() == 1 && text[0] == char(byte);
            escape[byte] = std::move(text);
        }
    }
};

const ByteEscapes& byteEscapes() {
    static const ByteEscapes escapes;
    return escapes;
}

void writeValue(StreamText& out, const cvar& value, const Indent& indent, int precedence, bool equalLevel);
void writeInfix(StreamText& out, const cvar::cfunc& node, std::string_view op, int precedence,
                bool equalLevel);
void writePrefix(StreamText& out, const cvar::cfunc& node, std::string_view op, int precedence);

void writeInteger(StreamText& out, int64_t n) {
    char text[24];
    const auto end = std::to_chars(std::begin(text), std::end(text), n).ptr;
    out.put(std::string_view(text, size_t(end - text)));
}

// General notation with 17 significant digits, locale-free; ".0" keeps an integral text a float.
// The non-finite values have no number form: they are written as marker strings, negative
// infinity with its sign so that it stays apart from positive infinity.
void writeFloat(StreamText& out, double d) {
    if (std::isnan(d)) return out.put("\"@nan\"");
    if (std::isinf(d)) return out.put(d < 0 ? "\"-@inf\"" : "\"@inf\"");
    char text[32];
    const auto end = std::to_chars(std::begin(text), std::end(text), d, std::chars_format::general, 17).ptr;
    const std::string_view digits(text, size_t(end - text));
    out.put(digits);
    if (digits.find_first_of(".eE") == std::string_view::npos) out.put(".0");
}

void writeQuoted(StreamText& out, std::string_view text) {
    const ByteEscapes& escapes = byteEscapes();
    out.put('"');
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (escapes.plain[byte]) continue;
        out.put(text.substr(run, i - run));
        out.put(escapes.escape[byte]);
        run = i + 1;
    }
    out.put(text.substr(run));
    out.put('"');
}

// A bare key is one token, so a key longer than a token is quoted (the reader takes quoted text in pieces).
void writeKey(StreamText& out, const cstr& key) {
    if (key.size() <= cMaxTokenLength && key.find('\0') == cstr::npos && kvonIsBare(key))
        out.put(key);
    else
        writeQuoted(out, key);
}

void writeCall(StreamText& out, const cvar::cfunc& node) {
    out.put(node.name);
    out.put('(');
    for (size_t i = 0; i < node.args.size(); ++i) {
        if (i) out.put(' ');
        writeValue(out, node.args[i], Indent{}, 100, false);
    }
    out.put(')');
}

void writeNode(StreamText& out, const cvar::cfunc& node, int precedence, bool equalLevel) {
    const WriterOperator* op = writerOperatorOf(node);
    if (!op)
        writeCall(out, node);
    else if (op->arity == 2)
        writeInfix(out, node, op->text, precedence, equalLevel);
    else
        writePrefix(out, node, op->text, equalLevel ? precedence - 1 : precedence);
}

void writeVector(StreamText& out, const cvar::vector_t& elements, const Indent& indent) {
    out.put('[');
    for (size_t i = 0; i < elements.size(); ++i) {
        const cvar& element = elements[i];
        if (i && element.deref().t_ == cvar::Map) {
            out.endLine();
            putIndent(out, indent);
        } else if (i) {
            out.put(' ');
        }
        writeValue(out, element, indent, 100, false);
    }
    out.put(']');
}

void writeMap(StreamText& out, const cvar::map_t& map, const Indent& indent) {
    out.put('{');
    out.endLine();
    const Indent inner = indent.deeper();
    bool first = true;
    for (const auto& [key, value] : map) {
        if (!first) out.endLine();
        first = false;
        putIndent(out, inner);
        writeKey(out, key);
        out.put(": ");
        writeValue(out, value, inner, 100, false);
    }
    out.endLine();
    putIndent(out, indent);
    out.put('}');
}

void writeSet(StreamText& out, const cvar::set_t& set, const Indent& indent) {
    out.put("{|");
    bool first = true;
    for (const cvar& member : set) {
        if (!first) out.put(' ');
        first = false;
        writeValue(out, member, indent, 100, false);
    }
    out.put('}');
}

void writeValue(StreamText& out, const cvar& value, const Indent& indent, int precedence, bool equalLevel) {
    switch (value.t_) {
    case cvar::Null: out.put("null"); break;
    case cvar::Bool: out.put(value.b_ ? "true" : "false"); break;
    case cvar::Integer: writeInteger(out, value.i_); break;
    case cvar::Float: writeFloat(out, value.d_); break;
    case cvar::String: writeQuoted(out, orEmpty(value.s_)); break;
    case cvar::Symbol: out.put(value.sym_ ? value.sym_->name : orEmpty<cstr>(nullptr)); break;
    case cvar::Vector: writeVector(out, orEmpty(value.v_), indent); break;
    case cvar::Function:
        if (value.f_)
            writeNode(out, *value.f_, precedence, equalLevel);
        else
            out.put("()");
        break;
    case cvar::Map: writeMap(out, orEmpty(value.m_), indent); break;
    // The target stands where the reference stands, context included: an operator node behind
    // a reference keeps the parentheses it needs there, or the text would read back as
    // another tree.
    case cvar::Reference: writeValue(out, *value.ref_, indent, precedence, equalLevel); break;
    case cvar::Set: writeSet(out, orEmpty(value.set_), indent); break;
    case cvar::Object: value.output(out.stream()); break;
    default: throw CError("invalid type: " + value);
    }
}

void writeInfix(StreamText& out, const cvar::cfunc& node, std::string_view op, int precedence,
                bool equalLevel) {
    if (node.args.size() != 2) return writeCall(out, node);
    unsigned char leftToRight = 1;
    const int level = operatorPrecedence(node.name, &leftToRight);
    const bool parenthesised = level > precedence || (level == precedence && equalLevel);
    if (parenthesised) out.put('(');
    // The left operand's own level, looked up through references as the writer writes them.
    const cvar& left = node.args[0].deref();
    int leftLevel = -1;
    unsigned char leftLeftToRight = 1;
    if (left.t_ == cvar::Function && left.f_) leftLevel = operatorPrecedence(left.f_->name, &leftLeftToRight);
    const bool leftFlag = !leftToRight || (leftLevel == level && !leftLeftToRight);
    writeValue(out, node.args[0], Indent{}, level, leftFlag);
    out.put(op);
    writeValue(out, node.args[1], Indent{}, level, leftToRight != 0);
    if (parenthesised) out.put(')');
}

void writePrefix(StreamText& out, const cvar::cfunc& node, std::string_view op, int precedence) {
    if (node.args.size() != 1) return writeCall(out, node);
    unsigned char leftToRight = 0;
    const int level = operatorPrecedence(node.name, &leftToRight);
    const bool parenthesised = level > precedence;
    if (parenthesised) out.put('(');
    out.put(op);
    if (op.starts_with('-')) {
        // "-" directly before a digit would read as a negative literal: a negation keeps its
        // operand in parentheses.
        out.put('(');
        writeValue(out, node.args[0], Indent{}, 100, false);
        out.put(')');
    } else {
        writeValue(out, node.args[0], Indent{}, level, false);
    }
    if (parenthesised) out.put(')');
}

} // namespace

std::ostream& kvonWriter(std::ostream& os, const cvar& value, cstr indent, int precedence, bool equalLevel) {
    writeThrough(os,
                 [&](StreamText& out) { writeValue(out, value, Indent{indent}, precedence, equalLevel); });
    return os;
}

void kvonWriteInfix(std::ostream& os, const cvar::cfunc& node, std::string_view op, int precedence,
                    bool equalLevel) {
    writeThrough(os, [&](StreamText& out) { writeInfix(out, node, op, precedence, equalLevel); });
}

void kvonWritePrefix(std::ostream& os, const cvar::cfunc& node, std::string_view op, int precedence) {
    writeThrough(os, [&](StreamText& out) { writePrefix(out, node, op, precedence); });
}

// The escapes are exactly those of a JSON string.
void kvonWriteString(cstr& text) {
    jsonEscape(text);
}

cstr kvonOpenBlock(std::ostream& os, cstr indent) {
    try {
        writeThrough(os, [](StreamText& out) {
            out.put('{');
            out.endLine();
        });
        indent += "  ";
        return indent;
    } catch (...) {
        translateCurrentException();
    }
}

void kvonCloseBlock(std::ostream& os, cstr indent) {
    try {
        indent.resize(indent.size() < 2 ? 0 : indent.size() - 2);
        writeThrough(os, [&](StreamText& out) {
            out.put(indent);
            out.put('}');
        });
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
