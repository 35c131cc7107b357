// The KVON text writer and the operator precedence table it shares with the KVON reader.
#include "vx/KVONWriter.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include "value/WorkStack.h"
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

// Writes a tree as KVON text from a list of the tasks still to do, in bounded stack: a value is
// written when it is met, as far as it goes without its elements; its elements, the pieces of
// text between and after them, and the operands of operator nodes become tasks, done last first.
class TreeWriter {
public:
    explicit TreeWriter(StreamText& out) : out_(out) {}

    void value(const cvar& v, const Indent& indent, int precedence, bool equalLevel) {
        start(v, indent, precedence, equalLevel);
        run();
    }

    void infix(const cvar::cfunc& node, std::string_view op, int precedence, bool equalLevel) {
        startInfix(node, op, precedence, equalLevel);
        run();
    }

    void prefix(const cvar::cfunc& node, std::string_view op, int precedence) {
        startPrefix(node, op, precedence);
        run();
    }

private:
    struct Task {
        enum Kind : uint8_t {
            Text,      // `text`
            Value,     // `next`, with the indentation, precedence and flag
            Elements,  // a vector's elements from `next` to `end`, then "]"
            Arguments, // a call's arguments from `next` to `end`, then ")"
            Entries,   // a map's entries; `indent` is the map's own
            Members,   // a set's members, then "}"
        };
        Kind kind = Text;
        bool equalLevel = false;
        bool first = true;
        int precedence = 100;
        Indent indent{};
        std::string_view text{};
        const cvar* next = nullptr;
        const cvar* end = nullptr;
        cvar::map_t::const_iterator entry{};
        cvar::map_t::const_iterator entriesEnd{};
        cvar::set_t::const_iterator member{};
        cvar::set_t::const_iterator membersEnd{};
    };

    void pushText(std::string_view text) {
        Task task;
        task.text = text;
        tasks_.push(std::move(task));
    }

    void pushValue(const cvar& v, int precedence, bool equalLevel) {
        Task task;
        task.kind = Task::Value;
        task.next = &v;
        task.precedence = precedence;
        task.equalLevel = equalLevel;
        tasks_.push(std::move(task));
    }

    void pushRange(Task::Kind kind, const cvar::vector_t& items, const Indent& indent) {
        Task task;
        task.kind = kind;
        task.next = items.data();
        task.end = items.data() + items.size();
        task.indent = indent;
        tasks_.push(std::move(task));
    }

    // Writes what `v` starts with; the rest goes on the list.
    void start(const cvar& v, const Indent& indent, int precedence, bool equalLevel) {
        const cvar* p = &v;
        // The target stands where the reference stands, context included: an operator node
        // behind a reference keeps the parentheses it needs there, or the text would read back
        // as another tree.
        while (p->t_ == cvar::Reference)
            p = p->ref_;
        switch (p->t_) {
        case cvar::Null: out_.put("null"); break;
        case cvar::Bool: out_.put(p->b_ ? "true" : "false"); break;
        case cvar::Integer: writeInteger(out_, p->i_); break;
        case cvar::Float: writeFloat(out_, p->d_); break;
        case cvar::String: writeQuoted(out_, orEmpty(p->s_)); break;
        case cvar::Symbol: out_.put(p->sym_ ? p->sym_->name : orEmpty<cstr>(nullptr)); break;
        case cvar::Vector:
            out_.put('[');
            pushRange(Task::Elements, orEmpty(p->v_), indent);
            break;
        case cvar::Function:
            if (p->f_)
                startNode(*p->f_, precedence, equalLevel);
            else
                out_.put("()");
            break;
        case cvar::Map: {
            const cvar::map_t& m = orEmpty(p->m_);
            out_.put('{');
            out_.endLine();
            Task task;
            task.kind = Task::Entries;
            task.indent = indent;
            task.entry = m.begin();
            task.entriesEnd = m.end();
            tasks_.push(std::move(task));
            break;
        }
        case cvar::Set: {
            const cvar::set_t& members = orEmpty(p->set_);
            out_.put("{|");
            Task task;
            task.kind = Task::Members;
            task.indent = indent;
            task.member = members.begin();
            task.membersEnd = members.end();
            tasks_.push(std::move(task));
            break;
        }
        case cvar::Object: p->output(out_.stream()); break;
        default: throw CError("invalid type: " + *p);
        }
    }

    void startNode(const cvar::cfunc& node, int precedence, bool equalLevel) {
        const WriterOperator* op = writerOperatorOf(node);
        if (!op)
            startCall(node);
        else if (op->arity == 2)
            startInfix(node, op->text, precedence, equalLevel);
        else
            startPrefix(node, op->text, equalLevel ? precedence - 1 : precedence);
    }

    void startCall(const cvar::cfunc& node) {
        out_.put(node.name);
        out_.put('(');
        pushRange(Task::Arguments, node.args, Indent{});
    }

    void startInfix(const cvar::cfunc& node, std::string_view op, int precedence, bool equalLevel) {
        if (node.args.size() != 2) return startCall(node);
        unsigned char leftToRight = 1;
        const int level = operatorPrecedence(node.name, &leftToRight);
        const bool parenthesised = level > precedence || (level == precedence && equalLevel);
        if (parenthesised) out_.put('(');
        // The left operand's own level, looked up through references as the writer writes them.
        const cvar& left = node.args[0].deref();
        int leftLevel = -1;
        unsigned char leftLeftToRight = 1;
        if (left.t_ == cvar::Function && left.f_)
            leftLevel = operatorPrecedence(left.f_->name, &leftLeftToRight);
        const bool leftFlag = !leftToRight || (leftLevel == level && !leftLeftToRight);
        if (parenthesised) pushText(")");
        pushValue(node.args[1], level, leftToRight != 0);
        pushText(op);
        pushValue(node.args[0], level, leftFlag);
    }

    void startPrefix(const cvar::cfunc& node, std::string_view op, int precedence) {
        if (node.args.size() != 1) return startCall(node);
        unsigned char leftToRight = 0;
        const int level = operatorPrecedence(node.name, &leftToRight);
        const bool parenthesised = level > precedence;
        if (parenthesised) {
            out_.put('(');
            pushText(")");
        }
        out_.put(op);
        if (op.starts_with('-')) {
            // "-" directly before a digit would read as a negative literal: a negation keeps its
            // operand in parentheses.
            out_.put('(');
            pushText(")");
            pushValue(node.args[0], 100, false);
        } else {
            pushValue(node.args[0], level, false);
        }
    }

    // Does the last task, or its next step; a task that goes on stays on the list, under the
    // tasks its step leaves.
    void run() {
        while (!tasks_.empty()) {
            Task& task = tasks_.back();
            switch (task.kind) {
            case Task::Text: {
                const std::string_view text = task.text;
                tasks_.pop();
                out_.put(text);
                break;
            }
            case Task::Value: {
                const cvar& v = *task.next;
                const int precedence = task.precedence;
                const bool equalLevel = task.equalLevel;
                tasks_.pop();
                start(v, Indent{}, precedence, equalLevel);
                break;
            }
            case Task::Elements: {
                if (task.next == task.end) {
                    tasks_.pop();
                    out_.put(']');
                    break;
                }
                const cvar& element = *task.next++;
                const Indent indent = task.indent;
                if (!task.first) {
                    if (element.deref().t_ == cvar::Map) {
                        out_.endLine();
                        putIndent(out_, indent);
                    } else {
                        out_.put(' ');
                    }
                }
                task.first = false;
                start(element, indent, 100, false);
                break;
            }
            case Task::Arguments: {
                if (task.next == task.end) {
                    tasks_.pop();
                    out_.put(')');
                    break;
                }
                const cvar& argument = *task.next++;
                if (!task.first) out_.put(' ');
                task.first = false;
                start(argument, Indent{}, 100, false);
                break;
            }
            case Task::Entries: {
                if (task.entry == task.entriesEnd) {
                    const Indent indent = task.indent;
                    tasks_.pop();
                    out_.endLine();
                    putIndent(out_, indent);
                    out_.put('}');
                    break;
                }
                const auto& [key, value] = *task.entry++;
                const Indent inner = task.indent.deeper();
                if (!task.first) out_.endLine();
                task.first = false;
                putIndent(out_, inner);
                writeKey(out_, key);
                out_.put(": ");
                start(value, inner, 100, false);
                break;
            }
            case Task::Members: {
                if (task.member == task.membersEnd) {
                    tasks_.pop();
                    out_.put('}');
                    break;
                }
                const cvar& member = *task.member++;
                const Indent indent = task.indent;
                if (!task.first) out_.put(' ');
                task.first = false;
                start(member, indent, 100, false);
                break;
            }
            }
        }
    }

    StreamText& out_;
    detail::WorkStack<Task, 16> tasks_;
};

} // namespace

std::ostream& kvonWriter(std::ostream& os, const cvar& value, cstr indent, int precedence, bool equalLevel) {
    writeThrough(
        os, [&](StreamText& out) { TreeWriter(out).value(value, Indent{indent}, precedence, equalLevel); });
    return os;
}

void kvonWriteInfix(std::ostream& os, const cvar::cfunc& node, std::string_view op, int precedence,
                    bool equalLevel) {
    writeThrough(os, [&](StreamText& out) { TreeWriter(out).infix(node, op, precedence, equalLevel); });
}

void kvonWritePrefix(std::ostream& os, const cvar::cfunc& node, std::string_view op, int precedence) {
    writeThrough(os, [&](StreamText& out) { TreeWriter(out).prefix(node, op, precedence); });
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
