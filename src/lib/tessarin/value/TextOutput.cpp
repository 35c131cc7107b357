// Plain text output of values, the memory estimate and the JSON string escaper.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <string_view>

#include "value/Payload.h"
#include "value/TextStream.h"
#include "value/WorkStack.h"
#include "vx/cvar.h"

namespace vx {

namespace {

// Writes a float as the stream formats it, with ".0" after an integral value in the 64-bit range
// whose text has neither an exponent nor a decimal point: appended to "1e+06" or to the fixed
// "3.000000" the suffix would make a malformed number.
void writeFloat(std::ostream& os, double d) {
    if (std::isnan(d)) {
        os << "nan";
        return;
    }
    const bool integral =
        std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
    if (!integral) {
        os << d;
        return;
    }
    detail::CTextStream text;
    text.flags(os.flags());
    text.precision(os.precision());
    text.imbue(os.getloc());
    text << d;
    const std::string s = std::move(text).text();
    os << s;
    if (s.find_first_of(".eEpP") == std::string::npos) os << ".0";
}

// A key or tag text: bare when it can stand without quotes, else quoted without escapes.
void writeName(std::ostream& os, const cstr& name) {
    if (kvonIsBare(name))
        os << name;
    else
        os << '"' << name << '"';
}

void writeInvalidTagDiagnostic(uint8_t tag) {
    std::lock_guard<std::recursive_mutex> lock(_outMutex);
    // A fixed location and signature, so that the line reads the same in every build.
    std::cout << "src/lib/tessarin/cvar:451: void vx::cvar::output(std::ostream &) const: int(t_) = "
              << int(tag) << std::endl;
}

// Capacity of a buffer's owned byte array; the size where the buffer exposes no capacity.
template <class Buffer> uint64_t bufferCapacity(const Buffer& buffer) {
    Buffer& owning = const_cast<Buffer&>(buffer).requireOwning_();
    if constexpr (requires { owning.capacity(); })
        return owning.capacity();
    else
        return owning.size();
}

// The value a reference chain ends at.
const cvar& target(const cvar& v) noexcept {
    const cvar* p = &v;
    while (p->t_ == cvar::Reference)
        p = p->ref_;
    return *p;
}

// Writes a value that holds no values (a node without payload included) and gives true; gives
// false for a container, writing nothing.
bool writeLeaf(std::ostream& os, const cvar& v) {
    switch (v.t_) {
    case cvar::None: os << "none"; return true;
    case cvar::Null: os << "null"; return true;
    case cvar::Bool: os << (v.b_ ? "true" : "false"); return true;
    case cvar::Integer: os << v.i_; return true;
    case cvar::Float: writeFloat(os, v.d_); return true;
    case cvar::String: os << '"' << detail::payloadOr(v.s_) << '"'; return true;
    case cvar::Symbol: os << (v.sym_ ? v.sym_->name : detail::payloadOr<cstr>(nullptr)); return true;
    case cvar::Vector:
    case cvar::Map:
    case cvar::Set: return false;
    case cvar::Function:
        if (v.f_) return false;
        os << "()";
        return true;
    case cvar::Buffer: os << "<buffer:" << v.buf_->size() << '>'; return true;
    case cvar::Packed: os << "<packed:" << v.buf_->size() << '>'; return true;
    case cvar::Pointer: os << std::hex << v.p_ << std::dec; return true;
    case cvar::Object: os << v.toString(); return true;
    default: writeInvalidTagDiagnostic(v.t_); return true;
    }
}

// Writes the plain text of values. A container's opening is written when it is met, its items
// then come from a list of the containers still open, and its closing when its last item is out:
// a tree of any depth is written in bounded stack.
class PlainWriter {
public:
    explicit PlainWriter(std::ostream& os) : os_(os) {}

    void value(const cvar& v) {
        open(v);
        run();
    }

    // The elements of a vector or the arguments of a node, after its opening, then `closer`.
    void elements(const cvar::vector_t& items, char closer) {
        open(Level{Level::Elements, closer, items.data(), items.data() + items.size()});
        run();
    }

    void map(const cvar::map_t& m) {
        openMap(m);
        run();
    }

    void set(const cvar::set_t& s) {
        openSet(s);
        run();
    }

private:
    // One open container: the elements of a vector or node, the sorted entries of a map, the
    // sorted members of a set.
    struct Level {
        enum Kind : uint8_t { Elements, Entries, Members };
        Kind kind = Elements;
        char closer = ']';
        const cvar* next = nullptr;
        const cvar* end = nullptr;
        std::vector<const cvar::map_t::value_type*> entries{};
        CVector<const cvar*> members{};
        size_t index = 0;
        bool separate = false; // a blank goes before the next item
    };

    void open(Level&& level) { levels_.push(std::move(level)); }

    // Writes a value that holds no values at once; of a container, the opening, and its level
    // goes on the list.
    void open(const cvar& v) {
        const cvar& p = target(v);
        if (writeLeaf(os_, p)) return;
        switch (p.t_) {
        case cvar::Vector: {
            const cvar::vector_t& items = detail::payloadOr(p.v_);
            os_ << '[';
            open(Level{Level::Elements, ']', items.data(), items.data() + items.size()});
            break;
        }
        case cvar::Function:
            os_ << p.f_->name << '(';
            open(Level{Level::Elements, ')', p.f_->args.data(), p.f_->args.data() + p.f_->args.size()});
            break;
        case cvar::Map: openMap(detail::payloadOr(p.m_)); break;
        case cvar::Set: openSet(detail::payloadOr(p.set_)); break;
        default: break;
        }
    }

    // "{", the ":"-tag, then the other entries sorted by key; a tag that is no string is the first
    // value written after the opening.
    void openMap(const cvar::map_t& m) {
        os_ << '{';
        const cvar* tag = nullptr;
        Level level{Level::Entries, '}'};
        level.entries.reserve(m.size());
        for (const auto& entry : m) {
            if (entry.first == "#")
                tag = &entry.second;
            else
                level.entries.push_back(&entry);
        }
        // std::string orders by unsigned bytes, a prefix before its extensions.
        std::sort(level.entries.begin(), level.entries.end(),
                  [](auto* a, auto* b) { return a->first < b->first; });
        level.separate = tag != nullptr;
        open(std::move(level));
        if (!tag) return;
        os_ << ':';
        const cvar& t = tag->deref();
        if (t.t_ == cvar::String)
            writeName(os_, detail::payloadOr(t.s_));
        else
            open(t);
    }

    void openSet(const cvar::set_t& s) {
        os_ << "{|";
        Level level{Level::Members, '}'};
        level.members = detail::sortedMembers(s);
        open(std::move(level));
    }

    // Writes the next item of the innermost open container, or its closing.
    void run() {
        while (!levels_.empty()) {
            Level& level = levels_.back();
            const cvar* item = nullptr;
            switch (level.kind) {
            case Level::Elements:
                if (level.next != level.end) item = level.next++;
                break;
            case Level::Entries:
                if (level.index < level.entries.size()) {
                    const auto* entry = level.entries[level.index++];
                    if (level.separate) os_ << ' ';
                    writeName(os_, entry->first);
                    os_ << ": ";
                    level.separate = false;
                    item = &entry->second;
                }
                break;
            case Level::Members:
                if (level.index < level.members.size()) item = level.members[level.index++];
                break;
            }
            if (!item) {
                os_ << level.closer;
                levels_.pop();
                continue;
            }
            if (level.separate) os_ << ' ';
            level.separate = true;
            open(*item);
        }
    }

    std::ostream& os_;
    detail::WorkStack<Level, 8> levels_;
};

} // namespace

bool kvonIsBare(const cstr& text) {
    if (text.empty()) return false;
    const auto first = static_cast<unsigned char>(text[0]);
    if (!detail::asciiIsAlpha(first) && first != '_' && first != '#') return false;
    for (size_t i = 1; i < text.size() && text[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!detail::asciiIsAlnum(c) && c != '_' && c != '#') return false;
    }
    return true;
}

void jsonEscape(cstr& text) {
    // Named escapes of the control bytes and the two bytes that end or escape a JSON string.
    static constexpr struct {
        char byte;
        std::string_view escape;
    } named[] = {{'\b', "\\b"}, {'\t', "\\t"}, {'\n', "\\n"}, {'\f', "\\f"},
                 {'\r', "\\r"}, {'"', "\\\""}, {'\\', "\\\\"}};
    static constexpr char hexDigits[] = "0123456789abcdef";
    try {
        cstr out;
        out.reserve(text.size());
        for (const char c : text) {
            const auto* hit =
                std::find_if(std::begin(named), std::end(named), [c](const auto& e) { return e.byte == c; });
            if (hit != std::end(named)) {
                out += hit->escape;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += hexDigits[static_cast<unsigned char>(c) >> 4];
                out += hexDigits[static_cast<unsigned char>(c) & 0xF];
            } else {
                out += c;
            }
        }
        text = std::move(out);
    } catch (...) {
        translateCurrentException();
    }
}

std::ostream& operator<<(std::ostream& os, const CVector<cvar>& vector) {
    try {
        os << '[';
        PlainWriter(os).elements(vector, ']');
    } catch (...) {
        translateCurrentException();
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, const cvar::cfunc& node) {
    try {
        os << node.name << '(';
        PlainWriter(os).elements(node.args, ')');
    } catch (...) {
        translateCurrentException();
    }
    return os;
}

void cOutputMap(std::ostream& os, const cvar::map_t& map) {
    try {
        PlainWriter(os).map(map);
    } catch (...) {
        translateCurrentException();
    }
}

void cOutputSet(std::ostream& os, const cvar::set_t& set) {
    try {
        PlainWriter(os).set(set);
    } catch (...) {
        translateCurrentException();
    }
}

void cvar::output(std::ostream& os) const {
    try {
        // A value without elements needs no list.
        if (!writeLeaf(os, target(*this))) PlainWriter(os).value(*this);
    } catch (...) {
        translateCurrentException();
    }
}

cstr cvar::toString() const {
    try {
        switch (t_) {
        case None: return "none";
        case Null: return "null";
        case Bool: return b_ ? "true" : "false";
        case Integer: return cstr(std::to_string(i_));
        case String: return detail::payloadOr(s_);
        case Reference: return ref_->toString();
        case Object: {
            const cfunc str("Str");
            if (obj_->has(str)) {
                const cvar held(obj_); // keeps the object alive while it answers
                return held.call(str).asText();
            }
            detail::CTextStream os;
            os << static_cast<const void*>(obj_);
            return std::move(os).text();
        }
        default: {
            detail::CTextStream os;
            output(os);
            return std::move(os).text();
        }
        }
    } catch (...) {
        translateCurrentException();
    }
}

cstr operator+(const char* text, const cvar& value) {
    try {
        cstr out(text);
        out += value.toString();
        return out;
    } catch (...) {
        translateCurrentException();
    }
}

cstr cvar::cfunc::dump() const {
    try {
        detail::CTextStream os;
        os << *this;
        return std::move(os).text();
    } catch (...) {
        translateCurrentException();
    }
}

namespace {

// Adds up the memory estimate of a tree from a list of the containers still being counted, in
// bounded stack. The amounts are added in the order a walk down the tree meets them: an object is
// handed the running total as it stands. A node counts into a total of its own, added to the
// enclosing one when its arguments are done.
class UsageCounter {
public:
    explicit UsageCounter(uint64_t& total) : total_(total) {}

    void value(const cvar& v) {
        count(v);
        run();
    }

    void node(const cvar::cfunc& f) {
        openNode(f);
        run();
    }

private:
    struct Level {
        enum Kind : uint8_t { Elements, Arguments, Entries, Members };
        Kind kind = Elements;
        const cvar* next = nullptr;
        const cvar* end = nullptr;
        cvar::map_t::const_iterator entry{};
        cvar::map_t::const_iterator entriesEnd{};
        cvar::set_t::const_iterator member{};
        cvar::set_t::const_iterator membersEnd{};
        uint64_t after = 0; // added when the container is done: a vector's spare slots
    };

    // The total that amounts go to: the innermost open node's, else the caller's.
    uint64_t& current() noexcept { return nodeTotals_.empty() ? total_ : nodeTotals_.back(); }

    void openNode(const cvar::cfunc& f) {
        nodeTotals_.push_back(sizeof(cvar::cfunc) + f.name.capacity());
        levels_.push(Level{Level::Arguments, f.args.data(), f.args.data() + f.args.size()});
    }

    void count(const cvar& v) {
        uint64_t& total = current();
        switch (v.t_) {
        case cvar::Bool:
        case cvar::Integer:
        case cvar::Float:
        case cvar::Reference:
        case cvar::Pointer: total += sizeof(cvar); break;
        case cvar::String: total += sizeof(cvar) + sizeof(cstr) + detail::payloadOr(v.s_).capacity(); break;
        case cvar::Symbol: total += sizeof(cvar::csym) + (v.sym_ ? v.sym_->name.capacity() : 0); break;
        case cvar::Vector: {
            const cvar::vector_t& items = detail::payloadOr(v.v_);
            total += sizeof(cvar) + sizeof(cvar::vector_t);
            Level level{Level::Elements, items.data(), items.data() + items.size()};
            level.after = (items.capacity() - items.size()) * sizeof(cvar);
            levels_.push(std::move(level));
            break;
        }
        case cvar::Function:
            if (v.f_) openNode(*v.f_);
            break;
        case cvar::Map: {
            const cvar::map_t& m = detail::payloadOr(v.m_);
            total += sizeof(cvar) + sizeof(cvar::map_t);
            Level level{Level::Entries};
            level.entry = m.begin();
            level.entriesEnd = m.end();
            levels_.push(std::move(level));
            break;
        }
        case cvar::Set: {
            const cvar::set_t& members = detail::payloadOr(v.set_);
            total += sizeof(cvar) + sizeof(cvar::set_t);
            Level level{Level::Members};
            level.member = members.begin();
            level.membersEnd = members.end();
            levels_.push(std::move(level));
            break;
        }
        case cvar::Buffer:
        case cvar::Packed: total += bufferCapacity(*v.buf_); break;
        case cvar::Object: total += v.obj_->memoryUsage(total); break;
        default: break;
        }
    }

    void run() {
        while (!levels_.empty()) {
            Level& level = levels_.back();
            const cvar* item = nullptr;
            switch (level.kind) {
            case Level::Elements:
            case Level::Arguments:
                if (level.next != level.end) item = level.next++;
                break;
            case Level::Entries:
                if (level.entry != level.entriesEnd) {
                    current() += level.entry->first.capacity();
                    item = &level.entry->second;
                    ++level.entry;
                }
                break;
            case Level::Members:
                if (level.member != level.membersEnd) item = &*level.member++;
                break;
            }
            if (item) {
                count(*item);
                continue;
            }
            const bool node = level.kind == Level::Arguments;
            current() += level.after;
            levels_.pop();
            if (node) {
                const uint64_t own = nodeTotals_.back();
                nodeTotals_.pop_back();
                current() += own;
            }
        }
    }

    uint64_t& total_;
    CVector<uint64_t> nodeTotals_;
    detail::WorkStack<Level, 8> levels_;
};

} // namespace

uint64_t cvar::cfunc::memoryUsage() const {
    try {
        uint64_t total = 0;
        UsageCounter(total).node(*this);
        return total;
    } catch (...) {
        translateCurrentException();
    }
}

void cvar::memoryUsage(uint64_t& total) const {
    try {
        UsageCounter(total).value(*this);
    } catch (...) {
        translateCurrentException();
    }
}

} // namespace vx
