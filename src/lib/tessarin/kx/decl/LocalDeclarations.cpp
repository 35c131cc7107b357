// Local declaration or expression: a statement of a statement scope whose text shows a declarator
// sign is tried as a declaration on a nested parser over a copy of its text. Only a trial that reads
// the whole text as a declaration list is committed: its tokens and lines join the outer parse, the
// declaration is read on by the outer parser, and the statement is read once more as an expression.
#include <vx/KXParser.h>
#include <vx/cLimits.h>

#include "kx/KXParser_.h"
#include "kx/expr/NestedParse.h"
#include "kx/lex/NestingGuard.h"

namespace vx {

namespace {

// Trials open on this thread, and whether one of them hit the limit: that failure ends every open
// trial instead of letting each fall back to the expression reading, which would read it again.
thread_local uint64_t openTrials = 0;
thread_local bool trialsExceeded = false;

// Appended in place: GCC 12 warns falsely about the temporaries of a chain of `+` (-Wstringop-overflow).
cstr localDeclarationDepthMessage() {
    cstr message = "local declaration nesting limit exceeded (";
    message += std::to_string(cMaxLocalDeclarationDepth);
    message += ')';
    return message;
}

} // namespace

cvar KXParser_::localExpressionReading(uint64_t start, const CVector<uint32_t>& lines) {
    uint64_t end = pos_;
    if (end > start && (at(end - 1) == ';' || at(end - 1) == '\n')) --end;
    const cstr statement = text(start, end);
    try {
        KXParser reader;
        reader.setFileId(fileId);
        const cstr wrapped = "(" + statement + ")";
        detail::CppTokenContext context(wrapped, text_, start, 1);
        cvar reading = reader.parseExpr(wrapped);
        if (reading.isFunc("Paren", 1)) {
            cvar inner = std::move(reading.asFunction().args[0]);
            reading = std::move(inner);
        }
        remapLines_(reading, lines);
        return reading;
    } catch (const CParseError&) {
        if (trialsExceeded) throw;
        return cvar::none();
    }
}

bool KXParser_::declarationListFollows(const cvar& probe) {
    const bool functionType = probe[2].isFunc("FunctionType", 3);
    skipBlanks_();
    const unsigned char next = peek();
    if (!atEnd() && next != '(' && next != ',' && !(next == '=' && at(pos_ + 1) != '=')) return false;
    // The rest must read as a declaration list: call arguments, initializers, further declarators.
    for (;;) {
        if (peek() == '(') {
            if (functionType) return false;
            step();
            funcArgs();
            skipBlanks_();
        }
        if (peek() == '=') {
            step();
            if (peek() == '>') step();
            skipBlanks_();
            if (atEnd()) break;
            expr<false>(false, false, false, false, false, false, false);
            skipBlanks_();
        }
        if (peek() != ',') break;
        step();
        skipBlanks_();
        cstr ignored;
        cvar attributes = cvar::none();
        declarator(cvar(probe[0]), ignored, false, true, nullptr, &attributes, nullptr);
    }
    return atEnd();
}

bool KXParser_::readLocalProbe(const cstr& probeText, LocalProbe& probe) {
    try {
        probe.tree = parseBuffer<8>(probeText.data(), probeText.size(), cstr());
        probe.end = pos_;
        probe.line = line_;
        probe.tokens = tokens_.size();
        return declarationListFollows(probe.tree);
    } catch (const CParseError&) {
        if (trialsExceeded) throw;
        return false;
    }
}

CVector<uint32_t> KXParser_::commitLocalProbe(KXParser_& nested, LocalProbe& probe, const cstr& probeText,
                                              uint64_t start, uint64_t startLine) {
    // The probe's tokens and lines become the outer parse's, and the outer parser stands right after
    // the probe's declarator.
    nested.tokens_.resize(probe.tokens);
    const CVector<uint32_t> lines = detail::nestedLines(probeText, startLine);
    remapLines_(probe.tree, lines);
    for (Token t : nested.tokens_) {
        t.word += uint32_t(start << 8);
        tokens_.push_back(t);
    }
    seek(start + probe.end);
    line_ = probe.line + startLine - 1;
    return lines;
}

template <KXParser_::Mode M>
bool KXParser_::localDeclarator(cvar& result, cvar& templateHeads, cvar& requiresClause, FlagSet& flags,
                                uint64_t indent) {
    const uint64_t end = declaratorProbeEnd(true);
    if (end == 0) return false;
    const detail::NestingGuard trial(
        *this, openTrials, {cMaxLocalDeclarationDepth, localDeclarationDepthMessage}, &trialsExceeded);
    const uint64_t start = pos_, startLine = line_;
    const cstr probeText = text(start, end);
    detail::CppTokenContext context(probeText, text_, start, 0);

    KXParser_ nested;
    nested.fileId = fileId;
    LocalProbe probe;
    if (!nested.readLocalProbe(probeText, probe)) return false;

    // A declarator followed by `{` may as well be a call with a trailing block (`each(x) { f(); }`):
    // when the braces do not read as its initializer, the statement is left to the expression path.
    const bool bracedAfter = at(end) == '{';
    const size_t outerTokens = tokens_.size(), outerStates = stack_.size();
    const FlagSet entryFlags = bracedAfter ? flags : FlagSet();
    const cvar entryHeads = bracedAfter ? templateHeads : cvar();
    const cvar entryRequires = bracedAfter ? requiresClause : cvar();

    const CVector<uint32_t> lines = commitLocalProbe(nested, probe, probeText, start, startLine);
    const FlagSet laterFlags = flags;
    cvar::cfunc& parsed = probe.tree.asFunction();
    if (parsed.args.size() == 4) attributeFlags(flags, cvar::vector_t(parsed.args[3].asVector()));
    const bool functionType = parsed.args[2].isFunc("FunctionType", 3);
    cvar declaration;
    try {
        declaration = localDeclaration<M>(parsed, templateHeads, requiresClause, flags, laterFlags, indent);
    } catch (const CParseError&) {
        if (!bracedAfter || functionType || trialsExceeded) throw;
        // A failed expression leaves its parse states for the parse entry to release.
        while (stack_.size() > outerStates)
            pop();
        seek(start);
        line_ = startLine;
        tokens_.resize(outerTokens);
        flags = entryFlags;
        if (&templateHeads != &cnull) templateHeads = entryHeads;
        if (&requiresClause != &cnull) requiresClause = entryRequires;
        return false;
    }

    flags.clear();
    if (&templateHeads != &cnull) templateHeads = cvar();
    if (&requiresClause != &cnull) requiresClause = cvar();
    stampItem(declaration, startLine);

    cvar reading = localExpressionReading(start, lines);
    result = cvar(
        cvar::cfunc("DeclOrExpr", std::move(parsed.args[0]), std::move(declaration), std::move(reading)));
    stampItem(result, startLine);
    return true;
}

template <KXParser_::Mode M>
cvar KXParser_::localDeclaration(cvar::cfunc& parsed, cvar& templateHeads, cvar& requiresClause,
                                 FlagSet& flags, const FlagSet& laterFlags, uint64_t indent) {
    cstr name(parsed.args[1].deref().sym_->name);
    if (!parsed.args[2].isFunc("FunctionType", 3))
        return variableGroup<M>(std::move(parsed.args[2]), std::move(name), parsed.args[0], templateHeads,
                                requiresClause, flags, indent, &laterFlags);
    cvar::cfunc function = functionDeclarator<M>(std::move(parsed.args[2]), std::move(name), templateHeads,
                                                 requiresClause, flags, cvar::none(), cvar());
    function.name += "Decl";
    function.rehash();
    term<M>(indent);
    return cvar(std::move(function));
}

#define VX_LOCAL_DECLARATION_MODE(M)                                                                         \
    template bool KXParser_::localDeclarator<KXParser_::M>(cvar&, cvar&, cvar&, FlagSet&, uint64_t);         \
    template cvar KXParser_::localDeclaration<KXParser_::M>(cvar::cfunc&, cvar&, cvar&, FlagSet&,            \
                                                            const FlagSet&, uint64_t);
VX_KX_STATEMENT_MODES(VX_LOCAL_DECLARATION_MODE)
#undef VX_LOCAL_DECLARATION_MODE

} // namespace vx
