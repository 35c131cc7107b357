// Language linkage, module and import declarations, and static assertions.
#include "kx/KXParser_.h"

namespace vx {

cvar::cfunc KXParser_::linkageDef() {
    cvar language = stringLiteral();
    skip();
    const bool braced = accept('{');
    cvar::cfunc body = braced ? scope<NamespaceScope>()
                              : scope<NamespaceScope, true>(0, 0, cstr(), cvar(), cvar(), FlagSet());
    body.rehash();
    if (braced) {
        skip();
        expect('}');
    } else if (scopeItems(body) == 0) {
        error("expected declaration after language linkage");
    }
    return cvar::cfunc("Linkage", std::move(language), std::move(body), braced);
}

cstr KXParser_::moduleName() {
    cstr result;
    for (;;) {
        skip();
        const uint64_t end = identifierEnd(pos_);
        if (end == pos_) error("expected module name");
        result += text(pos_, end);
        tokenTo(wordToken, end);
        skip();
        if (!accept('.')) return result;
        result += '.';
    }
}

cvar::cfunc KXParser_::moduleDef(bool exported, bool import) {
    skip();
    if (!import && accept(';')) {
        if (exported) error("a global module fragment cannot be exported");
        return cvar::cfunc("GlobalModule");
    }
    cvar partition = cvar::none();
    cvar target;
    if (import && (peek() == '<' || peek() == '"')) {
        const bool quoted = peek() == '"';
        const char close = quoted ? '"' : '>';
        ++pos_;
        const uint64_t from = pos_;
        while (!atEnd() && peek() != close && peek() != '\n')
            ++pos_;
        const cstr header = textSince(from);
        expect(close);
        if (header.empty()) error("expected header name");
        target = cvar(cvar::cfunc("Include", quoted, cvar(header)));
    } else if (accept(':')) {
        cstr part = moduleName();
        if (!import) {
            if (part != "private") error("expected private module fragment");
            if (exported) error("a private module fragment cannot be exported");
            expect(';');
            return cvar::cfunc("PrivateModule");
        }
        target = cvar(cvar::csym(":" + part));
    } else {
        target = cvar(cvar::csym(moduleName()));
        if (!import && accept(':')) partition = cvar(cvar::csym(moduleName()));
    }
    skip();
    FlagSet flags;
    if (exported) flags.insert(cvar(cvar::csym("export")));
    if (peek() == '[' && at(pos_ + 1) == '[') attributeFlags(flags, attributeSeq());
    skip();
    expect(';');
    if (import) return cvar::cfunc("Import", std::move(target), cvar(std::move(flags)));
    return cvar::cfunc("Module", std::move(target), std::move(partition), cvar(std::move(flags)));
}

cvar::cfunc KXParser_::staticAssert() {
    skip();
    expect('(');
    cvar condition = expr<false>(false, false, false, false, false, false, false);
    skip();
    if (accept(')')) {
        skip();
        expect(';');
        return cvar::cfunc("StaticAssert", std::move(condition));
    }
    expect(',');
    skip();
    cvar message = expr<false>(false, false, false, false, false, false, false);
    if (!message.isString()) error("expected a string message");
    skip();
    expect(')');
    skip();
    expect(';');
    return cvar::cfunc("StaticAssert", std::move(condition), std::move(message));
}

} // namespace vx
