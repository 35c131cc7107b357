// Text helpers of the value model.
#include "vx/cvar.h"

namespace vx {

CVector<cstr> cSplit(const cstr& text, const cstr& separator) {
    try {
        CVector<cstr> pieces;
        if (separator.empty()) {
            pieces.push_back(text);
            return pieces;
        }
        size_t from = 0;
        for (;;) {
            const size_t at = text.find(separator, from);
            if (at == cstr::npos) {
                pieces.emplace_back(text.substr(from));
                return pieces;
            }
            pieces.emplace_back(text.substr(from, at - from));
            from = at + separator.size();
        }
    } catch (...) {
        translateCurrentException();
    }
}

cstr cToUpper(const cstr& s) {
    try {
        cstr out(s);
        for (char& c : out)
            c = detail::asciiToUpper(static_cast<unsigned char>(c));
        return out;
    } catch (...) {
        translateCurrentException();
    }
}

cstr cCapitalize(const cstr& s) {
    try {
        cstr out(s);
        if (!out.empty()) out[0] = detail::asciiToUpper(static_cast<unsigned char>(out[0]));
        return out;
    } catch (...) {
        translateCurrentException();
    }
}

cstr cEncodeUTF8(uint32_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) throw CError("invalid Unicode surrogate");
    if (c > 0x10FFFF) throw CError("invalid unicode character");
    try {
        cstr out;
        if (c <= 0x7F) {
            out.push_back(char(c));
        } else if (c <= 0x7FF) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c <= 0xFFFF) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
        return out;
    } catch (...) {
        translateCurrentException();
    }
}

cstr cStr(const uint32_t& n) {
    try {
        return cstr(std::to_string(n));
    } catch (...) {
        translateCurrentException();
    }
}

} // namespace vx
