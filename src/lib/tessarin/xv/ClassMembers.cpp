// Members of a class body: constructors, the destructor, methods and fields.
#include <string_view>

#include "xv/XVParser_.h"

namespace vx {

namespace {

using ScopeKind = XVParser_::ScopeKind;

constexpr std::string_view statementWords[] = {"print", "error",    "output",  "assert", "log",
                                               "break", "continue", "forever", "if",     "for",
                                               "while", "switch",   "try"};
constexpr std::string_view valueWords[] = {"print", "error", "output", "assert", "log"};

bool isOneOf(std::string_view word, const auto& words) {
    for (std::string_view w : words)
        if (w == word) return true;
    return false;
}

} // namespace

void XVParser_::member(cvar::cfunc& out, uint64_t base, uint64_t indent, const cstr& className) {
    const uint32_t line = uint32_t(line_);
    const unsigned char c = peek();
    if (c == '-' || detail::asciiIsDigit(c)) error("expected a declaration");
    if (c == '%') {
        statement<ScopeKind::Class>(out, base, indent, line);
        return;
    }
    const bool tilde = c == '~';
    if (tilde)
        ++pos_;
    else if (!isNameStart(c))
        error(cstr("invalid character: ") + char(c));

    const auto [end, start] = detail::scanIdentifier(*this, pos_);
    const std::string_view word(source() + start, end - start);
    if (word == "class" || word == "import" || word == "module") {
        statement<ScopeKind::Class>(out, base, indent, line);
        return;
    }
    if (word == "case" || word == "default") error("construct not allowed in this scope");
    if (isOneOf(word, statementWords) && (!isOneOf(word, valueWords) || (end < size_ && at(end) == ' ')))
        error("construct not allowed outside of function");

    cstr qualified(word);
    if (!moduleName.empty()) qualified += "_" + moduleName;
    uint64_t after = end;
    while (after < size_ && (isBlank(at(after)) || at(after) == '\n'))
        ++after;
    if (end > start && qualified == className && after < size_ && at(after) == '(')
        return specialMember(out, base, indent, className, tilde, start, end, line);
    namedMember(out, base, indent, line);
}

void XVParser_::specialMember(cvar::cfunc& out, uint64_t base, uint64_t indent, const cstr& className,
                              bool destructor, uint64_t start, uint64_t end, uint32_t line) {
    const size_t nameToken_ = tokens_.size();
    token(nameToken, end - start);
    expect('(');
    tokens_[nameToken_] = Token::make(3, start, end - start);
    cvar node;
    if (destructor) {
        skipBlanks();
        expect(')');
        skipBlanks();
        cvar symbol = xvSymbol(className);
        stampAt(symbol, line);
        node = xvNode("Dtor", std::move(symbol), cvar(cvar::set_t()));
    } else {
        cvar head(cvar::cfunc(className, memberParams()));
        stampAt(head, line);
        node = xvNode("Ctor", std::move(head), cvar(cvar::set_t()));
    }
    cvar::cfunc& f = node.deref().asFunction();
    f.push(memberBody(base, indent, false, line));
    f.rehash();
    stampAt(node, line);
    out.push(std::move(node));
}

void XVParser_::namedMember(cvar::cfunc& out, uint64_t base, uint64_t indent, uint32_t line) {
    skip(nullptr);
    const cstr memberName = name(nameToken);
    skipBlanks();
    if (accept('(')) {
        cvar head(cvar::cfunc(memberName, memberParams()));
        stampAt(head, line);
        cvar node = xvNode("Func", std::move(head), cvar(cvar::set_t()));
        cvar::cfunc& f = node.deref().asFunction();
        f.push(memberBody(base, indent, true, line));
        f.rehash();
        stampAt(node, line);
        out.push(std::move(node));
        return;
    }
    if (accept(',')) {
        cvar::vector_t names{xvSymbol(memberName)};
        do {
            skipBlanks();
            names.push_back(xvSymbol(name(nameToken)));
            skipBlanks();
        } while (accept(','));
        if (!assignmentFollows()) error("expected ':='");
        token(operatorToken, 2);
        cvar value = expr();
        cvar list(std::move(names));
        stampAt(list, line);
        out.push(xvNode("MultiVar", std::move(list), xvNode("VarSet", cvar::none(), std::move(value))));
        term<ScopeKind::Class>(indent);
        return;
    }
    if (assignmentFollows()) {
        token(operatorToken, 2);
        cvar value = expr();
        cvar node = xvNode("VarSet", xvSymbol(memberName), std::move(value));
        stampAt(node, line);
        out.push(std::move(node));
        term<ScopeKind::Class>(indent);
    }
}

cvar::vector_t XVParser_::memberParams() {
    cvar::vector_t params;
    skip(nullptr);
    if (accept(')')) return params;
    bool defaults = false;
    while (true) {
        if (atEnd()) error("unexpected EOF");
        const uint32_t line = uint32_t(line_);
        cvar symbol = xvSymbol(name(nameToken));
        stampAt(symbol, line);
        skip(nullptr);
        cvar param;
        if (peek() == '=' && at(pos_ + 1) != '=' && !atEnd()) {
            ++pos_;
            param = xvNode("Set", std::move(symbol), expr());
            stampAt(param, line);
            defaults = true;
        } else {
            if (defaults) error("default value required");
            param = std::move(symbol);
        }
        params.push_back(std::move(param));
        skip(nullptr);
        if (accept(',')) {
            skip(nullptr);
        } else if (accept(')')) {
            break;
        }
    }
    checkParameters(params);
    return params;
}

cvar XVParser_::memberBody(uint64_t base, uint64_t indent, bool method, uint32_t line) {
    if (headEnds()) {
        const uint64_t n = openBody();
        return scope<ScopeKind::Block>(innerBase(base, n), n);
    }
    cvar body = method ? scope<ScopeKind::Statement>(base, indent) : scope<ScopeKind::Statement>(0, 0);
    cvar::vector_t& args = body.asFunction().args;
    if (args.size() != 1) error(method ? "expected a function body" : "expected one statement");
    if (!method || args[0].isFunc("Ret", 1)) return body;
    cvar ret = xvNode("Ret", std::move(args[0]));
    stampAt(ret, line);
    args[0] = std::move(ret);
    return body;
}

} // namespace vx
