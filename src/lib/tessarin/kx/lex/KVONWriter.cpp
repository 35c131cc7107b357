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
struct PrecedenceLevel {
    const char* head;
    int level;
    unsigned char leftToRight;
};

// clang-format off
constexpr PrecedenceLevel operatorLevels[] = {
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
const CHashMap<cuint128, const PrecedenceLevel*, HashKey>& levelsByHash() {
    static const auto table = [] {
        CHashMap<cuint128, const PrecedenceLevel*, HashKey> byHash;
        for (const PrecedenceLevel& entry : operatorLevels)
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

// Writes a tree as KVON text: by native recursion down to cMaxKVONDepth levels, as deep as the
// reader takes a value back, and from a list of the tasks still to do below that, so that a tree
// of any depth is written in bounded stack. A
// container or operator node deeper than that becomes a task when it is met, after what it starts
// with is written; its items, and the pieces of text between and after them, are written from the
// list, last task first.
class TreeWriter {
public:
    explicit TreeWriter(StreamText& out) : out_(out) {}

    void value(const cvar& v, const Indent& indent, int precedence, bool equalLevel) {
        if (start(v, indent, precedence, equalLevel, 0)) run();
    }

    void infix(const cvar::cfunc& node, std::string_view op, int precedence, bool equalLevel) {
        if (startInfix(node, op, precedence, equalLevel, 0)) run();
    }

    void prefix(const cvar::cfunc& node, std::string_view op, int precedence) {
        if (startPrefix(node, op, precedence, 0)) run();
    }

private:
    struct Task {
        enum Kind : uint8_t {
            Text,      // `text`
            Value,     // `range.next`, with the indentation, precedence and flag
            Elements,  // a vector's elements in `range`, then "]"
            Arguments, // a call's arguments in `range`, then ")"
            Entries,   // a map's `entries`; `indent` is the map's own
            Members,   // a set's `members`, then "}"
        };
        struct Range {
            const cvar* next;
            const cvar* end;
        };
        struct EntryRange {
            cvar::map_t::const_iterator next, end;
        };
        struct MemberRange {
            cvar::set_t::const_iterator next, end;
        };
        // Set in full where a task is made: the list's inline places are left unset.
        Kind kind;
        bool equalLevel;
        bool first;
        int precedence;
        uint32_t depth; // of the container, or of the operand
        Indent indent;
        // What the task goes through, by its kind.
        union {
            struct {
                const char* data;
                size_t size;
            } text;
            Range range;
            EntryRange entries;
            MemberRange members;
        };

        Task() {}
    };

    static Task task(Task::Kind kind, const Indent& indent, uint32_t depth) {
        Task made;
        made.kind = kind;
        made.equalLevel = false;
        made.first = true;
        made.precedence = 100;
        made.depth = depth;
        made.indent = indent;
        made.range = {nullptr, nullptr};
        return made;
    }

    static Task textTask(std::string_view text) {
        Task made = task(Task::Text, Indent{}, 0);
        made.text = {text.data(), text.size()};
        return made;
    }

    static Task valueTask(const cvar& v, int precedence, bool equalLevel, uint32_t depth) {
        Task made = task(Task::Value, Indent{}, depth);
        made.range = {&v, nullptr};
        made.precedence = precedence;
        made.equalLevel = equalLevel;
        return made;
    }

    static Task rangeTask(Task::Kind kind, const cvar::vector_t& items, const Indent& indent,
                          uint32_t depth) {
        Task made = task(kind, indent, depth);
        made.range = {items.data(), items.data() + items.size()};
        return made;
    }

    bool deferred(uint32_t depth) const noexcept { return depth >= cMaxKVONDepth; }

    // Puts a container's task on the list; true, the list holding something new.
    bool defer(Task&& task) {
        tasks_.push(std::move(task));
        return true;
    }

    // A child of a value at `depth`, written at once when it adds nothing to the list; else the
    // list is worked off first, when the value itself is written natively.
    void child(const cvar& v, const Indent& indent, int precedence, bool equalLevel, uint32_t depth) {
        if (start(v, indent, precedence, equalLevel, depth + 1)) run();
    }

    // Before every element of a vector but the first: a map starts a new line at the vector's
    // indentation, any other element follows a blank.
    void separateElement(const cvar& element, const Indent& indent) {
        if (element.deref().t_ == cvar::Map) {
            out_.endLine();
            putIndent(out_, indent);
        } else {
            out_.put(' ');
        }
    }

    // A map entry's key on a line of its own, at the entries' indentation.
    void entryHead(const cstr& key, const Indent& inner, bool first) {
        if (!first) out_.endLine();
        putIndent(out_, inner);
        writeKey(out_, key);
        out_.put(": ");
    }

    void closeMap(const Indent& indent) {
        out_.endLine();
        putIndent(out_, indent);
        out_.put('}');
    }

    // The items of a container above the native depth, and its closing.
    void writeElements(const cvar::vector_t& elements, const Indent& indent, uint32_t depth) {
        for (size_t i = 0; i < elements.size(); ++i) {
            if (i) separateElement(elements[i], indent);
            child(elements[i], indent, 100, false, depth);
        }
        out_.put(']');
    }

    void writeArguments(const cvar::vector_t& args, uint32_t depth) {
        for (size_t i = 0; i < args.size(); ++i) {
            if (i) out_.put(' ');
            child(args[i], Indent{}, 100, false, depth);
        }
        out_.put(')');
    }

    void writeEntries(const cvar::map_t& m, const Indent& indent, uint32_t depth) {
        const Indent inner = indent.deeper();
        bool first = true;
        for (const auto& [key, value] : m) {
            entryHead(key, inner, first);
            first = false;
            child(value, inner, 100, false, depth);
        }
        closeMap(indent);
    }

    void writeMembers(const cvar::set_t& members, const Indent& indent, uint32_t depth) {
        bool first = true;
        for (const cvar& member : members) {
            if (!first) out_.put(' ');
            first = false;
            child(member, indent, 100, false, depth);
        }
        out_.put('}');
    }

    // Writes `v` at `depth`, as far as it goes without the list. True when the list holds
    // something new.
    bool start(const cvar& v, const Indent& indent, int precedence, bool equalLevel, uint32_t depth) {
        const cvar* p = &v;
        for (;;)
            switch (p->t_) {
            // The target stands where the reference stands, context included: an operator node
            // behind a reference keeps the parentheses it needs there, or the text would read back
            // as another tree.
            case cvar::Reference: p = p->ref_; continue;
            case cvar::Null: out_.put("null"); return false;
            case cvar::Bool: out_.put(p->b_ ? "true" : "false"); return false;
            case cvar::Integer: writeInteger(out_, p->i_); return false;
            case cvar::Float: writeFloat(out_, p->d_); return false;
            case cvar::String: writeQuoted(out_, orEmpty(p->s_)); return false;
            case cvar::Symbol: out_.put(p->sym_ ? p->sym_->name : orEmpty<cstr>(nullptr)); return false;
            case cvar::Vector: {
                const cvar::vector_t& elements = orEmpty(p->v_);
                out_.put('[');
                if (deferred(depth)) return defer(rangeTask(Task::Elements, elements, indent, depth));
                writeElements(elements, indent, depth);
                return false;
            }
            case cvar::Function:
                if (!p->f_) {
                    out_.put("()");
                    return false;
                }
                return startNode(*p->f_, precedence, equalLevel, depth);
            case cvar::Map: {
                const cvar::map_t& m = orEmpty(p->m_);
                out_.put('{');
                out_.endLine();
                if (deferred(depth)) {
                    Task made = task(Task::Entries, indent, depth);
                    made.entries = {m.begin(), m.end()};
                    return defer(std::move(made));
                }
                writeEntries(m, indent, depth);
                return false;
            }
            case cvar::Set: {
                const cvar::set_t& members = orEmpty(p->set_);
                out_.put("{|");
                if (deferred(depth)) {
                    Task made = task(Task::Members, indent, depth);
                    made.members = {members.begin(), members.end()};
                    return defer(std::move(made));
                }
                writeMembers(members, indent, depth);
                return false;
            }
            case cvar::Object: p->output(out_.stream()); return false;
            default: throw CError("invalid type: " + *p);
            }
    }

    bool startNode(const cvar::cfunc& node, int precedence, bool equalLevel, uint32_t depth) {
        const WriterOperator* op = writerOperatorOf(node);
        if (!op) return startCall(node, depth);
        if (op->arity == 2) return startInfix(node, op->text, precedence, equalLevel, depth);
        return startPrefix(node, op->text, equalLevel ? precedence - 1 : precedence, depth);
    }

    bool startCall(const cvar::cfunc& node, uint32_t depth) {
        out_.put(node.name);
        out_.put('(');
        if (deferred(depth)) return defer(rangeTask(Task::Arguments, node.args, Indent{}, depth));
        writeArguments(node.args, depth);
        return false;
    }

    bool startInfix(const cvar::cfunc& node, std::string_view op, int precedence, bool equalLevel,
                    uint32_t depth) {
        if (node.args.size() != 2) return startCall(node, depth);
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
        if (deferred(depth)) {
            if (parenthesised) tasks_.push(textTask(")"));
            tasks_.push(valueTask(node.args[1], level, leftToRight != 0, depth + 1));
            tasks_.push(textTask(op));
            tasks_.push(valueTask(node.args[0], level, leftFlag, depth + 1));
            return true;
        }
        child(node.args[0], Indent{}, level, leftFlag, depth);
        out_.put(op);
        child(node.args[1], Indent{}, level, leftToRight != 0, depth);
        if (parenthesised) out_.put(')');
        return false;
    }

    bool startPrefix(const cvar::cfunc& node, std::string_view op, int precedence, uint32_t depth) {
        if (node.args.size() != 1) return startCall(node, depth);
        unsigned char leftToRight = 0;
        const int level = operatorPrecedence(node.name, &leftToRight);
        const bool parenthesised = level > precedence;
        if (parenthesised) out_.put('(');
        out_.put(op);
        // "-" directly before a digit would read as a negative literal: a negation keeps its
        // operand in parentheses.
        const bool negation = op.starts_with('-');
        if (negation) out_.put('(');
        const int operandLevel = negation ? 100 : level;
        if (deferred(depth)) {
            if (parenthesised) tasks_.push(textTask(")"));
            if (negation) tasks_.push(textTask(")"));
            tasks_.push(valueTask(node.args[0], operandLevel, false, depth + 1));
            return true;
        }
        child(node.args[0], Indent{}, operandLevel, false, depth);
        if (negation) out_.put(')');
        if (parenthesised) out_.put(')');
        return false;
    }

    // Works off the list, last task first. A container's task writes its items until one of them
    // adds tasks of its own, which come first; the container's task stays on the list under them.
    void run() {
        while (!tasks_.empty()) {
            Task& task = tasks_.back();
            switch (task.kind) {
            case Task::Text: {
                const std::string_view text(task.text.data, task.text.size);
                tasks_.pop();
                out_.put(text);
                break;
            }
            case Task::Value: {
                const cvar& v = *task.range.next;
                const int precedence = task.precedence;
                const bool equalLevel = task.equalLevel;
                const uint32_t depth = task.depth;
                tasks_.pop();
                start(v, Indent{}, precedence, equalLevel, depth);
                break;
            }
            default:
                if (step(task)) tasks_.pop();
                break;
            }
        }
    }

    // Writes the items of a container's task and its closing, and gives true; gives false as soon
    // as an item has added tasks, its place saved in `task`, which the list may have moved since.
    bool step(Task& task) {
        switch (task.kind) {
        case Task::Elements: return elements(task);
        case Task::Arguments: return arguments(task);
        case Task::Entries: return entries(task);
        case Task::Members: return members(task);
        default: return true;
        }
    }

    bool elements(Task& task) {
        const Indent indent = task.indent;
        const uint32_t depth = task.depth + 1;
        auto [next, end] = task.range;
        bool first = task.first;
        task.first = false;
        for (; next != end; first = false) {
            const cvar& element = *next++;
            if (!first) separateElement(element, indent);
            task.range.next = next;
            if (start(element, indent, 100, false, depth)) return false;
        }
        out_.put(']');
        return true;
    }

    bool arguments(Task& task) {
        const uint32_t depth = task.depth + 1;
        auto [next, end] = task.range;
        bool first = task.first;
        task.first = false;
        for (; next != end; first = false) {
            const cvar& argument = *next++;
            if (!first) out_.put(' ');
            task.range.next = next;
            if (start(argument, Indent{}, 100, false, depth)) return false;
        }
        out_.put(')');
        return true;
    }

    bool entries(Task& task) {
        const Indent indent = task.indent;
        const Indent inner = indent.deeper();
        const uint32_t depth = task.depth + 1;
        auto [next, end] = task.entries;
        bool first = task.first;
        task.first = false;
        for (; next != end; first = false) {
            const auto& [key, value] = *next++;
            entryHead(key, inner, first);
            task.entries.next = next;
            if (start(value, inner, 100, false, depth)) return false;
        }
        closeMap(indent);
        return true;
    }

    bool members(Task& task) {
        const Indent indent = task.indent;
        const uint32_t depth = task.depth + 1;
        auto [next, end] = task.members;
        bool first = task.first;
        task.first = false;
        for (; next != end; first = false) {
            const cvar& member = *next++;
            if (!first) out_.put(' ');
            task.members.next = next;
            if (start(member, indent, 100, false, depth)) return false;
        }
        out_.put('}');
        return true;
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
