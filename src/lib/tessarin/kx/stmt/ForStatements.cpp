// The for statement: the classic three-clause loop, the range loop with and without an init
// statement, the span loops (a count, or a named size_t variable over one or two bounds) and the
// key-value loop, which becomes a range loop over the reference "itr__".
#include "kx/KXParser_.h"
#include "kx/scope/Keywords.h"
#include "kx/scope/ModeTraits.h"
#include "kx/stmt/StatementModes.h"

#include <string_view>

namespace vx {

namespace {

cvar pass() {
    return cvar(cvar::cfunc("Pass"));
}

cvar symbol(const char* name) {
    return cvar(cvar::csym(name));
}

cvar spanVariable(cvar name) {
    return cvar(cvar::cfunc("Var", std::move(name), symbol("size_t")));
}

// Set while this thread reads a key-value key probe.
thread_local bool keyProbeOpen = false;
struct ProbeScope {
    ProbeScope() { keyProbeOpen = true; }
    ~ProbeScope() { keyProbeOpen = false; }
    ProbeScope(const ProbeScope&) = delete;
    ProbeScope& operator=(const ProbeScope&) = delete;
};

// VarSet(name, type, Dot(itr__, member)) from the clause Var(name, type).
cvar binding(cvar& clause, const char* member) {
    cvar::cfunc& var = clause.asFunction();
    cvar access(cvar::cfunc("Dot", symbol("itr__"), symbol(member)));
    return cvar(cvar::cfunc("VarSet", std::move(var.args[0]), std::move(var.args[1]), std::move(access)));
}

} // namespace

uint64_t KXParser_::clauseStop(uint64_t offset) const noexcept {
    uint64_t depth = 0;
    uint64_t q = offset;
    while (q < size_) {
        const unsigned char c = at(q), d = at(q + 1);
        if (c == '"' || c == '\'') {
            // An unterminated literal runs to the end of the text: the statement's own reading reports it.
            uint64_t end = 0;
            try {
                end = quotedToken(q).end;
            } catch (const CParseError&) {
                return size_;
            }
            if (end == 0) return size_;
            q = end;
            continue;
        }
        if (c == '/' && d == '/') {
            while (q < size_ && at(q) != '\n')
                ++q;
            continue;
        }
        if (c == '/' && d == '*') {
            q += 2;
            while (q < size_ && !(at(q) == '*' && at(q + 1) == '/'))
                ++q;
            if (q >= size_) return size_;
            q += 2;
            continue;
        }
        switch (c) {
        case '(':
        case '[':
        case '{': ++depth; break;
        case ')':
        case ']':
        case '}':
            if (depth == 0) return q;
            --depth;
            break;
        case ';':
        case '?':
        case '=':
            if (depth == 0) return q;
            break;
        case ':':
            if (d == ':')
                ++q;
            else if (depth == 0)
                return q;
            break;
        default: break;
        }
        ++q;
    }
    return size_;
}

bool KXParser_::rangeDeclarationAhead(uint64_t offset) const noexcept {
    const uint64_t colon = clauseStop(offset);
    if (colon >= size_ || at(colon) != ':' || at(colon + 1) == '=') return false;
    // A lone name before the colon is the named span loop's label.
    uint64_t end = colon;
    while (end > offset && (isBlank(at(end - 1)) || at(end - 1) == '\n'))
        --end;
    return end > offset && !(nameStartAt(offset) && identifierEnd(offset) == end);
}

bool KXParser_::keyValueKeyAhead() const {
    const uint64_t semicolon = clauseStop(pos_);
    if (semicolon >= size_ || at(semicolon) != ';' || !rangeDeclarationAhead(pastSpace(semicolon + 1)))
        return false;
    // The clause must read as exactly one named parameter does. A probe runs no probe of its own,
    // so nested heads cost no further nested parsers.
    if (keyProbeOpen) return false;
    try {
        const ProbeScope open;
        KXParser_ probe;
        const cstr list = "(" + text(pos_, semicolon) + ")";
        const cvar parameters = probe.parseBuffer<16>(list.data(), list.size(), cstr());
        return parameters.isVector() && parameters.asVector().size() == 1 &&
               parameters.asVector()[0].isFunc("Var", 2);
    } catch (const CParseError&) {
        return false;
    }
}

template <KXParser_::Mode M> cvar KXParser_::forClause(bool first) {
    // A range declaration, and the key of a key-value loop, are read as a catch parameter is: type
    // and declarator, no initializer. Structured bindings and declarations with specifiers other
    // than const and volatile are statements of the nested block.
    constexpr Mode clauses = detail::traits[M].nestedBlock;
    const detail::KeywordEntry* word =
        detail::findKeyword(std::string_view(text_ + pos_, identifierEnd(pos_) - pos_));
    const bool specifier = word && word->wordClass == detail::WordClass::Specifier &&
                           word->word != detail::Keyword::Const && word->word != detail::Keyword::Volatile;
    if (!specifier && !bindingAhead() && (rangeDeclarationAhead(pos_) || (first && keyValueKeyAhead())))
        return cvar(varDef<clauses, false, true, false>());
    return stmt<M>();
}

template <KXParser_::Mode M> cvar::cfunc KXParser_::forStmt(uint64_t outerIndent) {
    constexpr bool gpu = detail::traits[M].gpuExpressions;
    skip();
    const uint64_t headLine = line_;
    const auto expression = [&] { return expr<gpu>(false, false, false, false, false, false, false); };

    if (!accept('(')) {
        cvar count = expr<gpu>(false, false, true, false, false, false, false);
        stampItem(count, line_);
        cvar loopBody = forBody_<M>(outerIndent);
        return cvar::cfunc("SpanFor", spanVariable(symbol("__")), std::move(count), std::move(loopBody));
    }

    skip();
    cvar init;
    if (accept(';')) {
        init = pass();
    } else {
        init = forClause<M>(true);
        if (accept(')')) {
            stampItem(init, line_);
            cvar loopBody = forBody_<M>(outerIndent);
            return cvar::cfunc("SpanFor", spanVariable(symbol("__")), std::move(init), std::move(loopBody));
        }
        if (init.isFunc("Label", 1)) return labelSpanFor_<M>(init, outerIndent, headLine);
        skip();
        if (accept(':')) {
            cvar range = expression();
            stampItem(range, line_);
            expect(')');
            cvar loopBody = forBody_<M>(outerIndent);
            return cvar::cfunc("RangeFor", std::move(init), std::move(range), std::move(loopBody));
        }
        expect(';');
    }

    skip();
    cvar condition;
    if (accept(';')) {
        condition = pass();
    } else {
        condition = forClause<M>(false);
        skip();
        if (accept(':')) return pairRangeFor_<M>(init, condition, outerIndent, headLine);
        expect(';');
    }

    skip();
    cvar increment;
    if (accept(')')) {
        increment = pass();
    } else {
        increment = stmt<M>();
        skip();
        expect(')');
    }
    stampItem(increment, line_);
    cvar loopBody = forBody_<M>(outerIndent);
    return cvar::cfunc("For", std::move(init), std::move(condition), std::move(increment),
                       std::move(loopBody));
}

template <KXParser_::Mode M> cvar KXParser_::forBody_(uint64_t outerIndent) {
    skipBlanks_();
    return cvar(block<M>(outerIndent));
}

// `for (i: first)` and `for (i: first, second)`: the label's name is the span variable.
template <KXParser_::Mode M>
cvar::cfunc KXParser_::labelSpanFor_(cvar& label, uint64_t outerIndent, uint64_t headLine) {
    constexpr bool gpu = detail::traits[M].gpuExpressions;
    cvar first = expr<gpu>(false, false, false, false, false, false, false);
    skip();
    cvar second;
    if (accept(',')) {
        second = expr<gpu>(false, false, false, false, false, false, false);
        stampItem(second, line_);
    } else {
        stampItem(first, line_);
    }
    expect(')');
    cvar loopBody = forBody_<M>(outerIndent);
    cvar variable = spanVariable(std::move(label.asFunction().args[0]));
    stampItem(variable.asFunction().args[0], headLine);
    if (second.isNull())
        return cvar::cfunc("SpanFor", std::move(variable), std::move(first), std::move(loopBody));
    return cvar::cfunc("SpanFor", std::move(variable), std::move(first), std::move(second),
                       std::move(loopBody));
}

// After the `:` of a loop with two clauses before it: the range loop over both, or over one iterator
// whose key and value the two variables bind.
template <KXParser_::Mode M>
cvar::cfunc KXParser_::pairRangeFor_(cvar& init, cvar& condition, uint64_t outerIndent, uint64_t headLine) {
    cvar range = expr<detail::traits[M].gpuExpressions>(false, false, false, false, false, false, false);
    expect(')');
    cvar loopBody = forBody_<M>(outerIndent);
    if (!init.isFunc("Var", 2) || !condition.isFunc("Var", 2))
        return cvar::cfunc("RangeFor", std::move(init), std::move(condition), std::move(range),
                           std::move(loopBody));
    // The key and the value are bound to the iterator's members as the body's first two
    // statements.
    cvar::cfunc& statements = loopBody.asFunction();
    statements.args.insert(statements.args.begin(), binding(condition, "second"));
    statements.args.insert(statements.args.begin(), binding(init, "first"));
    statements.rehash();
    cvar iterator(cvar::cfunc("Var", symbol("itr__"),
                              cvar(cvar::cfunc("Type", symbol("auto"), cvar(int64_t(0)), cvar(cstr("&"))))));
    stampItem(iterator.asFunction().args[0], headLine);
    return cvar::cfunc("RangeFor", std::move(iterator), std::move(range), std::move(loopBody));
}

#define VX_FOR_STATEMENT_MODE(M)                                                                             \
    template cvar::cfunc KXParser_::forStmt<KXParser_::M>(uint64_t);                                         \
    template cvar KXParser_::forClause<KXParser_::M>(bool);
VX_KX_STATEMENT_PARSER_MODES(VX_FOR_STATEMENT_MODE)
#undef VX_FOR_STATEMENT_MODE

} // namespace vx
