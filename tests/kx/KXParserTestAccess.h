// Test-only access to the dialect parser's implementation, for calling its lexical routines on a
// text directly.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kx/KXParser_.h"
#include "support/ErrorOf.h"

namespace vx {

struct KXParserTestAccess {
    using Token = KXParser_::Token;

    // Installs `text` as a driver would, without running a mode: position 0, line 1, no tokens.
    static void install(KXParser_& p, const std::string& text, const cstr& name = cstr()) {
        p.releaseStates_();
        p.tokens_.clear();
        p.name_ = name;
        p.text_ = text.data();
        p.size_ = text.size();
        p.pos_ = 0;
        p.line_ = 1;
    }
    static void setPosition(KXParser_& p, uint64_t pos) { p.pos_ = uint32_t(pos); }
    static void setLine(KXParser_& p, uint64_t line) { p.line_ = line; }
    static CVector<Token>& tokens(KXParser_& p) { return p.tokens_; }
    static KXParser_::Stack& active(KXParser_& p) { return p.stack_; }
    static CVector<KXParser_::Stack>& saved(KXParser_& p) { return p.savedStacks_; }
    static KXParser_::Stack& freeList(KXParser_& p, unsigned kind) { return p.free_[kind]; }
    static void finishTranslationUnit(KXParser_& p) { p.finishTranslationUnit_(); }
    static int32_t lineMarkerValue(const cstr& digits) { return KXParser_::lineMarkerValue(digits); }
};

namespace test {

// A parser over its own copy of a text, with the routines reachable through `p`.
struct Lexer {
    std::string text;
    KXParser_ p;

    explicit Lexer(std::string t, bool kvon = false) : text(std::move(t)) {
        KXParserTestAccess::install(p, text);
        p.kvonMode = kvon;
    }
    uint64_t pos() const { return p.position(); }
    uint64_t line() const { return p.line(); }
    void at(uint64_t offset) { KXParserTestAccess::setPosition(p, offset); }
    // Opens an empty token at the position, as the callers of the name readers do.
    void openToken(uint8_t kind = 0) { p.token(kind, 0); }
    const CVector<KXParserTestAccess::Token>& tokens() const { return p.tokens(); }
    std::string rest() const { return text.substr(pos()); }
};

} // namespace test
} // namespace vx
