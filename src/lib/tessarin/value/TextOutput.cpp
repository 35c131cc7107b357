// Plain text output of values, the memory estimate and the JSON string escaper.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <string_view>

#include "value/Payload.h"
#include "value/TextStream.h"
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

void writeSeparated(std::ostream& os, const cvar* first, const cvar* last) {
    for (const cvar* e = first; e != last; ++e) {
        if (e != first) os << ' ';
        e->output(os);
    }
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
        writeSeparated(os, vector.data(), vector.data() + vector.size());
        os << ']';
    } catch (...) {
        translateCurrentException();
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, const cvar::cfunc& node) {
    try {
        os << node.name << '(';
        writeSeparated(os, node.args.data(), node.args.data() + node.args.size());
        os << ')';
    } catch (...) {
        translateCurrentException();
    }
    return os;
}

void cOutputMap(std::ostream& os, const cvar::map_t& map) {
    try {
        os << '{';
        const cvar* tag = nullptr;
        std::vector<const cvar::map_t::value_type*> entries;
        entries.reserve(map.size());
        for (const auto& entry : map) {
            if (entry.first == "#")
                tag = &entry.second;
            else
                entries.push_back(&entry);
        }
        if (tag) {
            os << ':';
            const cvar& t = tag->deref();
            if (t.t_ == cvar::String)
                writeName(os, detail::payloadOr(t.s_));
            else
                t.output(os);
        }
        // std::string orders by unsigned bytes, a prefix before its extensions.
        std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
        if (tag && !entries.empty()) os << ' ';
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i) os << ' ';
            writeName(os, entries[i]->first);
            os << ": ";
            entries[i]->second.output(os);
        }
        os << '}';
    } catch (...) {
        translateCurrentException();
    }
}

void cOutputSet(std::ostream& os, const cvar::set_t& set) {
    try {
        os << "{|";
        const CVector<const cvar*> members = detail::sortedMembers(set);
        for (size_t i = 0; i < members.size(); ++i) {
            if (i) os << ' ';
            members[i]->output(os);
        }
        os << '}';
    } catch (...) {
        translateCurrentException();
    }
}

void cvar::output(std::ostream& os) const {
    try {
        switch (t_) {
        case None: os << "none"; break;
        case Null: os << "null"; break;
        case Bool: os << (b_ ? "true" : "false"); break;
        case Integer: os << i_; break;
        case Float: writeFloat(os, d_); break;
        case String: os << '"' << detail::payloadOr(s_) << '"'; break;
        case Symbol: os << (sym_ ? sym_->name : detail::payloadOr<cstr>(nullptr)); break;
        case Vector: os << detail::payloadOr(v_); break;
        case Function:
            if (f_)
                os << *f_;
            else
                os << "()";
            break;
        case Map: cOutputMap(os, detail::payloadOr(m_)); break;
        case Buffer: os << "<buffer:" << buf_->size() << '>'; break;
        case Packed: os << "<packed:" << buf_->size() << '>'; break;
        case Reference: ref_->output(os); break;
        case Pointer: os << std::hex << p_ << std::dec; break;
        case Set: cOutputSet(os, detail::payloadOr(set_)); break;
        case Object: os << toString(); break;
        default: writeInvalidTagDiagnostic(t_); break;
        }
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

uint64_t cvar::cfunc::memoryUsage() const {
    uint64_t total = sizeof(cfunc) + name.capacity();
    for (const cvar& a : args)
        a.memoryUsage(total);
    return total;
}

void cvar::memoryUsage(uint64_t& total) const {
    try {
        switch (t_) {
        case Bool:
        case Integer:
        case Float:
        case Reference:
        case Pointer: total += sizeof(cvar); break;
        case String: total += sizeof(cvar) + sizeof(cstr) + detail::payloadOr(s_).capacity(); break;
        case Symbol: total += sizeof(csym) + (sym_ ? sym_->name.capacity() : 0); break;
        case Vector: {
            const vector_t& v = detail::payloadOr(v_);
            total += sizeof(cvar) + sizeof(vector_t);
            for (const cvar& e : v)
                e.memoryUsage(total);
            total += (v.capacity() - v.size()) * sizeof(cvar);
            break;
        }
        case Function: total += f_ ? f_->memoryUsage() : 0; break;
        case Map:
            total += sizeof(cvar) + sizeof(map_t);
            for (const auto& [key, value] : detail::payloadOr(m_)) {
                total += key.capacity();
                value.memoryUsage(total);
            }
            break;
        case Set:
            total += sizeof(cvar) + sizeof(set_t);
            for (const cvar& m : detail::payloadOr(set_))
                m.memoryUsage(total);
            break;
        case Buffer:
        case Packed: total += bufferCapacity(*buf_); break;
        case Object: total += obj_->memoryUsage(total); break;
        default: break;
        }
    } catch (...) {
        translateCurrentException();
    }
}

} // namespace vx
