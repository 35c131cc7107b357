// Feeds arbitrary bytes to vx::KVONParser::parse in plain mode. A parse either returns a value or
// raises a positioned parse error; any other outcome (another error, a crash, a leak, a sanitizer
// report, a hang) is a finding. A value that was read and can be written must read back equal.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <vx/KVONWriter.h>
#include <vx/KXParser.h>

#include "support/KVONCanonical.h"

namespace {

// Well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate, nothing above U+10FFFF.
bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80                 ? 1
                   : c >= 0xC2 && c <= 0xDF ? 2
                   : c >= 0xE0 && c <= 0xEF ? 3
                   : c >= 0xF0 && c <= 0xF4 ? 4
                                            : 0;
        if (n == 0 || i + n > s.size()) return false;
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// A symbol or call head that the reader takes back as one word: a KVON identifier, not a literal word.
bool isWord(const std::string& s) {
    if (s.empty() || s == "true" || s == "false" || s == "null" || s == "none") return false;
    const auto start = [](unsigned char c) { return vx::detail::asciiIsAlpha(c) || c == '_' || c == '#'; };
    if (!start(static_cast<unsigned char>(s[0]))) return false;
    for (unsigned char c : s)
        if (!start(c) && !vx::detail::asciiIsDigit(c)) return false;
    return true;
}

// Whether the writer's text of the value is KVON that reads back as the value. Not so when a string
// is not UTF-8 (the quoted form reads only UTF-8) or a symbol is not a word (".name" forms read
// qualified and operator names). Map keys, bare or quoted, are read only as UTF-8: any other key is a
// finding, since the writer quotes it and the reader would refuse what was written.
bool writesBack(const vx::cvar& value) {
    const vx::cvar& v = value.deref();
    switch (v.tag()) {
    case vx::cvar::String: return validUtf8(*v.s_);
    case vx::cvar::Symbol: return isWord(v.sym_->name);
    case vx::cvar::Vector:
        for (const vx::cvar& e : *v.v_)
            if (!writesBack(e)) return false;
        return true;
    case vx::cvar::Function:
        if (!isWord(v.f_->name)) return false;
        for (const vx::cvar& e : v.f_->args)
            if (!writesBack(e)) return false;
        return true;
    case vx::cvar::Set:
        for (const vx::cvar& e : *v.set_)
            if (!writesBack(e)) return false;
        return true;
    case vx::cvar::Map:
        for (const auto& [key, e] : *v.m_) {
            if (!validUtf8(key)) std::abort();
            if (!writesBack(e)) return false;
        }
        return true;
    default: return true;
    }
}

void checkRoundTrip(const vx::cvar& value) {
    std::ostringstream os;
    try {
        vx::kvonWriter(os, value, vx::cstr(), 100, false);
    } catch (const vx::CError&) {
        return; // none values have no KVON text
    }
    if (!writesBack(value)) return;
    try {
        vx::KVONParser again;
        if (vx::test::canonical(again.parse(vx::cstr(os.str()), false)) != vx::test::canonical(value))
            std::abort();
    } catch (const vx::CError&) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vx::cstr text(reinterpret_cast<const char*>(data), size);
    vx::cvar value;
    try {
        vx::KVONParser parser;
        value = parser.parse(text, false);
    } catch (const vx::CParseError& e) {
        // Positioned: "<line>: <message>".
        const std::string& m = e.message();
        const size_t colon = m.find(": ");
        if (colon == std::string::npos || colon == 0 || m.find_first_not_of("0123456789") != colon)
            std::abort();
        return 0;
    } catch (...) {
        std::abort();
    }
    checkRoundTrip(value);
    return 0;
}
