// Bodies of statement heads and the compound statements: if, for, while, switch, try and class.
#include "xv/XVParser_.h"

namespace vx {

namespace {

using ScopeKind = XVParser_::ScopeKind;

cvar loopVariable() {
    return xvSymbol("__");
}

} // namespace

cvar XVParser_::block(uint64_t base) {
    if (headEnds()) {
        const uint64_t n = openBody();
        return scope<ScopeKind::Block>(innerBase(base, n), n);
    }
    cvar body = scope<ScopeKind::Statement>(1, 1);
    if (body.asFunction().args.size() != 1) error("expected one statement");
    return body;
}

cvar XVParser_::caseBlock(uint64_t base) {
    if (headEnds()) {
        uint64_t n = 0;
        if (base != 0) n = openBody();
        return scope<ScopeKind::Case>(base, n);
    }
    cvar body = scope<ScopeKind::Statement>(1, 1);
    if (body.asFunction().args.size() != 1) error("expected one statement");
    return body;
}

// "else if" chains are read in a loop and nested from the last link.
cvar XVParser_::ifStmt(uint64_t base, uint64_t indent) {
    struct Link {
        cvar condition;
        cvar body;
    };
    CVector<Link> links;
    cvar otherwise;
    bool hasElse = false;
    while (true) {
        skipBlanks();
        cvar condition = expr();
        skipBlanks();
        cvar body = block(base);
        links.push_back(Link{std::move(condition), std::move(body)});
        const Restore before = mark();
        if (indent != 0) {
            uint64_t p = pos_;
            while (p < size_ && at(p) == '\n')
                ++p;
            uint64_t n = 0;
            while (p + n < size_ && at(p + n) == ' ')
                ++n;
            if (p >= size_ || n < indent) break;
        }
        skip(nullptr);
        if (!acceptKeyword(keywordToken, "else")) {
            rewind(before);
            break;
        }
        skipBlanks();
        if (peek() != '\n' && acceptKeyword(keywordToken, "if")) continue;
        otherwise = block(base);
        hasElse = true;
        break;
    }
    cvar node;
    for (size_t i = links.size(); i-- > 0;) {
        Link& link = links[i];
        if (i + 1 < links.size() || hasElse)
            node = xvNode("If", std::move(link.condition), std::move(link.body),
                          i + 1 < links.size() ? std::move(node) : std::move(otherwise));
        else
            node = xvNode("If", std::move(link.condition), std::move(link.body));
    }
    return node;
}

cvar XVParser_::forStmt(uint64_t base) {
    skip(nullptr);
    cvar first = expr();
    if (!accept(',')) {
        cvar body = block(base);
        return xvNode("For", std::move(first), std::move(body));
    }
    cvar bound = expr();
    cvar step;
    if (accept(','))
        step = xvNode("AddBy", loopVariable(), expr());
    else
        step = xvNode("Inc", loopVariable());
    cvar body = block(base);
    return xvNode("For", xvNode("VarSet", loopVariable(), std::move(first)),
                  xvNode("LT", loopVariable(), std::move(bound)), std::move(step), std::move(body));
}

cvar XVParser_::whileStmt(uint64_t base) {
    skip(nullptr);
    cvar condition = expr();
    skipBlanks();
    cvar body = block(base);
    return xvNode("While", std::move(condition), std::move(body));
}

// The value of a clause: the reader takes "1: " for a field with a default name, so a colon
// that ends the value is the clause's own.
cvar XVParser_::caseValue() {
    return expr(true);
}

cvar XVParser_::switchStmt(uint64_t base) {
    skipBlanks();
    cvar subject = expr();
    const uint64_t n = headEnds() ? openBody() : 0;
    const uint64_t clauseBase = innerBase(base, n);
    cvar::vector_t clauses;
    cvar otherwise = cvar::none();
    bool hasDefault = false;
    while (true) {
        const Restore before = mark();
        skip(nullptr);
        uint64_t lineStart = pos_;
        while (lineStart > 0 && at(lineStart - 1) != '\n')
            --lineStart;
        if (atEnd() || pos_ - lineStart < n) {
            rewind(before);
            break;
        }
        if (acceptKeyword(keywordToken, "case")) {
            skipBlanks();
            const uint32_t line = uint32_t(line_);
            cvar value = caseValue();
            skipBlanks();
            accept(':');
            cvar body = caseBlock(clauseBase);
            cvar clause = xvNode("Case", std::move(value), std::move(body));
            stampAt(clause, line);
            clauses.push_back(std::move(clause));
            continue;
        }
        if (acceptKeyword(keywordToken, "default")) {
            if (hasDefault) error("duplicate default clause");
            skipBlanks();
            accept(':');
            otherwise = caseBlock(clauseBase);
            hasDefault = true;
            continue;
        }
        // Clauses not indented deeper than the switch end at the first line that is none.
        if (n == 0 && clauses.empty() && !hasDefault) error("invalid case specifier");
        rewind(before);
        break;
    }
    return xvNode("Switch", std::move(subject), cvar(std::move(clauses)), std::move(otherwise));
}

cvar XVParser_::tryStmt(uint64_t base) {
    skipBlanks();
    cvar body = block(base);
    if (base == 0)
        skip(nullptr);
    else
        skipBlanks();
    while (!atEnd() && (isBlank(peek()) || peek() == '\n')) {
        if (peek() == '\n') ++line_;
        ++pos_;
    }
    if (!acceptKeyword(keywordToken, "catch")) error("expected CATCH");
    cvar handler = block(base);
    return xvNode("Try", std::move(body), std::move(handler));
}

cvar XVParser_::classStmt(uint64_t base) {
    skipBlanks();
    const uint32_t line = uint32_t(line_);
    cstr className = name(5);
    if (!moduleName.empty()) className += "_" + moduleName;
    cvar symbol = xvSymbol(className);
    stampAt(symbol, line);
    skipBlanks();
    const uint64_t n = headEnds() ? openBody() : 0;
    cvar body = scope<ScopeKind::Class>(innerBase(base, n), n, className);
    return xvNode("Class", std::move(symbol), std::move(body));
}

} // namespace vx
