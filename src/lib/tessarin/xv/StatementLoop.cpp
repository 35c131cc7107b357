// The one statement loop behind every scope kind, its terminator, statement keywords, expression
// statements, function definitions and multiple assignments.
#include <string_view>

#include <vx/cLimits.h>

#include "xv/XVParser_.h"

namespace vx {

// Reads statements one after another into a Block node, for modules, indented blocks, single
// statements, case clauses, class bodies and lambda bodies. scope() is the loop; its ScopeKind
// selects a row of traits at compile time, and indentation, a '}' or a clause keyword decides
// where it stops. statement() handles keywords and passes the rest to expressionStatement, which
// tells assignments, calls and function definitions apart once the expression has been read. A
// true result from these methods ends the enclosing scope. scopeDepth_ counts the open scopes of
// the thread, so parsers running on it share one limit.
thread_local uint64_t XVParser_::scopeDepth_ = 0;

namespace {

using ScopeKind = XVParser_::ScopeKind;

// How the scope kinds differ.
struct ScopeTraits {
    bool leadingNull;   // the Block's first argument is reserved for the module node
    bool oneOnly;       // ends after one statement, with no line-start test
    bool closesOnBrace; // a '}' ends the scope; the end of the text fails
    bool endsAtClause;  // "case" and "default" end the scope, unread
    bool members;       // statements are class members
    bool lenientTerm;   // with indentation 0 nothing after a statement is examined
};

constexpr ScopeTraits scopeTraits[] = {
    //  null   one    brace  clause members lenient
    {true, false, false, false, false, false},  // Module
    {false, false, false, false, false, false}, // Block
    {false, true, false, false, false, true},   // Statement
    {false, false, false, true, false, false},  // Case
    {false, false, false, false, true, false},  // Class
    {false, false, true, false, false, false},  // Lambda
};
// The kind is used as an index, so the rows must stay in the order of ScopeKind's enumerators.
template <ScopeKind K> constexpr const ScopeTraits& traits = scopeTraits[size_t(K)];

enum class Keyword : uint8_t {
    None,
    Print,
    Error,
    Output,
    Assert,
    Log,
    Break,
    Continue,
    Import,
    Module,
    Forever,
    If,
    For,
    While,
    Switch,
    Try,
    Class,
    Case,
    Default,
};

struct KeywordRow {
    std::string_view word;
    Keyword keyword;
    const char* head; // node of a statement that takes one value, or of one without any
    bool takesValue;
};

constexpr KeywordRow keywordRows[] = {
    {"print", Keyword::Print, "Print", true},
    {"error", Keyword::Error, "Error", true},
    {"output", Keyword::Output, "Output", true},
    {"assert", Keyword::Assert, "Assert", true},
    {"log", Keyword::Log, "NP", true},
    {"break", Keyword::Break, "Break", false},
    {"continue", Keyword::Continue, "Continue", false},
    {"import", Keyword::Import, nullptr, false},
    {"module", Keyword::Module, nullptr, false},
    {"forever", Keyword::Forever, nullptr, false},
    {"if", Keyword::If, nullptr, false},
    {"for", Keyword::For, nullptr, false},
    {"while", Keyword::While, nullptr, false},
    {"switch", Keyword::Switch, nullptr, false},
    {"try", Keyword::Try, nullptr, false},
    {"class", Keyword::Class, nullptr, false},
    {"case", Keyword::Case, nullptr, false},
    {"default", Keyword::Default, nullptr, false},
};

// The keyword row of the word at [start, end), or null; the value keywords need a space after them.
const KeywordRow* keywordAt(const XVParser_& p, uint64_t start, uint64_t end) {
    const std::string_view word(p.source() + start, end - start);
    // print(x) has no space after the word, so it gives null and is read as an ordinary
    // expression.
    for (const KeywordRow& row : keywordRows)
        if (row.word == word)
            return row.takesValue && !(end < p.textSize() && p.at(end) == ' ') ? nullptr : &row;
    return nullptr;
}

// Counts a scope for as long as scope() runs, on its early returns and on exceptions too; a copy
// would count down twice and is ruled out.
struct ScopeDepth {
    ScopeDepth() noexcept { ++XVParser_::scopeDepth_; }
    ~ScopeDepth() { --XVParser_::scopeDepth_; }
    ScopeDepth(const ScopeDepth&) = delete;
    ScopeDepth& operator=(const ScopeDepth&) = delete;
};

bool isSymbolNamed(const cvar& v, const char* name) {
    return v.isSymbol() && v.deref().sym_->name == name;
}

cstr propertyName(const cvar& name) {
    const cvar& v = name.deref();
    if (v.isSymbol()) return v.sym_->name;
    if (v.isFunction()) return v.asFunction().name;
    return v.asText();
}

} // namespace

void XVParser_::stampAt(cvar& value, uint32_t line) const noexcept {
    stamp(value);
    cvar& v = value.deref();
    // The line is set after stamp() so that a node spanning several lines carries the one its
    // statement began on.
    if (v.tag() != cvar::None) v.line_ = line;
}

void XVParser_::skipBlanks() noexcept {
    while (pos_ < size_ && isBlank(at(pos_)))
        ++pos_;
}

// Passes blanks and a trailing line comment, then tells whether the line ends there. The newline
// stays unread for openBody or the caller; the end of the text gives false.
bool XVParser_::headEnds() {
    skipBlanks();
    if (peek() == '#' && !atEnd())
        lineComment(1);
    else if (peek() == '/' && at(pos_ + 1) == '/')
        lineComment(2);
    return !atEnd() && peek() == '\n';
}

// Looks ahead without moving pos_ and returns the leading spaces of the first line that holds
// code. Empty and comment lines are passed over, so a comment at column 0 before a line indented
// by 4 still gives 4.
uint64_t XVParser_::bodyIndent(uint64_t from) const noexcept {
    while (true) {
        uint64_t n = 0;
        while (from + n < size_ && at(from + n) == ' ')
            ++n;
        uint64_t p = from + n;
        if (p >= size_) return n;
        const unsigned char c = at(p);
        if (c != '\n' && c != '#' && !(c == '/' && at(p + 1) == '/')) return n;
        while (p < size_ && at(p) != '\n')
            ++p;
        if (p >= size_) return n;
        from = p + 1;
    }
}

uint64_t XVParser_::openBody() {
    step();
    ++line_;
    return bodyIndent(pos_);
}

void XVParser_::rewind(const Restore& r) {
    pos_ = r.pos;
    line_ = r.line;
    // Tokens made since the saved point go too, so reading the text again does not list them
    // twice.
    while (tokens_.size() > r.tokens)
        tokens_.pop_back();
}

cstr XVParser_::name(uint8_t kind) {
    if (atEnd() || !isNameStart(peek())) error("expected name");
    const uint64_t start = pos_;
    token(kind, 0);
    return dottedName(start);
}

template <XVParser_::ScopeKind K> void XVParser_::term(uint64_t indent) {
    // A one-line body leaves whatever follows it unread for the code around it.
    if (traits<K>.lenientTerm && indent == 0) return;
    skipBlanks();
    if (atEnd() || peek() == 0) return;
    if (peek() != '\n') error("expected terminator");
    ++pos_;
    ++line_;
}

// Here indent is the number of leading spaces a line needs to belong to the scope; 0 turns that
// test off. The Block is rehashed on each way out, since its arguments were pushed after it was
// created.
template <XVParser_::ScopeKind K>
cvar XVParser_::scope(uint64_t base, uint64_t indent, const cstr& className) {
    constexpr const ScopeTraits& t = traits<K>;
    if (scopeDepth_ >= cMaxScriptScopeDepth) error("parser nesting limit exceeded");
    const ScopeDepth depth;
    cvar::cfunc out("Block", cvar::vector_t{});
    if constexpr (t.leadingNull) out.push(cvar());
    if (indent == 0 && !t.oneOnly) skip(&out);
    while (!atEnd()) {
        if constexpr (t.oneOnly) {
            if (!out.args.empty()) break;
        } else if (indent != 0) {
            // The spaces are counted without being consumed, so a line that belongs to an outer
            // scope is left whole for it.
            uint64_t n = 0;
            while (pos_ + n < size_ && at(pos_ + n) == ' ')
                ++n;
            const uint64_t p = pos_ + n;
            const unsigned char c = at(p);
            if (p < size_ && c == '\n') {
                // Empty lines and, below, comment lines are taken whatever their indentation, so
                // neither can end a block.
                pos_ = uint32_t(p + 1);
                ++line_;
                continue;
            }
            if (p < size_ && (c == '#' || (c == '/' && at(p + 1) == '/'))) {
                pos_ = uint32_t(p + (c == '#' ? 1 : 2));
                const uint64_t from = pos_;
                while (!atEnd() && peek() != '\n')
                    ++pos_;
                if (!discard) out.push(xvNode("LineComment", textSince(from)));
                if (!atEnd()) {
                    ++pos_;
                    ++line_;
                }
                continue;
            }
            // With indent 4 a line at 2 ends the scope and a line at 6 still belongs to it.
            if (n < indent) {
                // A lambda body opened on deeper lines (a forever body) ends there like a block.
                out.rehash();
                return cvar(std::move(out));
            }
        }
        // Comments before a one-line body make no nodes: the body holds exactly its statement.
        skip(t.oneOnly ? nullptr : &out);
        if (atEnd()) break;
        const uint32_t line = uint32_t(line_);
        const unsigned char c = peek();
        if (c == 0) {
            // A zero byte counts as the end of the text, which a lambda must not reach before its
            // '}'.
            if constexpr (t.closesOnBrace) error("expected '}' after lambda");
            break;
        }
        if (c == '}') {
            if constexpr (t.closesOnBrace) {
                ++pos_;
                out.rehash();
                return cvar(std::move(out));
            }
            error("unexpected '}'");
        }
        if constexpr (t.members) {
            member(out, base, indent, className);
        } else if (statement<K>(out, base, indent, line)) {
            out.rehash();
            return cvar(std::move(out));
        }
    }
    if constexpr (t.closesOnBrace) error("expected '}' after lambda");
    out.rehash();
    return cvar(std::move(out));
}

// Reads one statement starting at pos_ and returns true when the scope must end: at a clause
// keyword in a Case scope, or at a '}' taken in a Lambda scope.
template <XVParser_::ScopeKind K>
bool XVParser_::statement(cvar::cfunc& out, uint64_t base, uint64_t indent, uint32_t line) {
    const unsigned char c = peek();
    if (c == '%') {
        token(operatorToken, 1);
        cvar value = expr();
        // The value void gives a Ret without arguments, other values a Ret with one.
        cvar ret =
            isSymbolNamed(value, "void") ? xvNode("Ret", cvar::vector_t{}) : xvNode("Ret", std::move(value));
        stampAt(ret, line);
        out.push(std::move(ret));
        term<K>(indent);
        return false;
    }
    if (c == '~') error(cstr("invalid character: ") + char(c));
    const auto [end, start] = detail::scanIdentifier(*this, pos_);
    if (const KeywordRow* row = keywordAt(*this, start, end)) {
        const Keyword keyword = row->keyword;
        if (keyword == Keyword::Case || keyword == Keyword::Default) {
            // The keyword has not been made a token yet, so it stays for the code that reads the
            // clauses.
            if constexpr (traits<K>.endsAtClause) return true;
            error("construct not allowed in this scope");
        }
        token(keywordToken, end - start);
        cvar node;
        switch (keyword) {
        case Keyword::Print:
        case Keyword::Error:
        case Keyword::Output:
        case Keyword::Assert:
        case Keyword::Log:
            node = xvNode(row->head, expr());
            stampAt(node, line);
            out.push(std::move(node));
            term<K>(indent);
            return false;
        case Keyword::Break:
        case Keyword::Continue:
            node = xvNode(row->head, cvar::vector_t{});
            stampAt(node, line);
            out.push(std::move(node));
            term<K>(indent);
            return false;
        case Keyword::Import:
            skipBlanks();
            node = xvNode("Import", xvSymbol(name(nameToken)));
            break;
        case Keyword::Module:
            skipBlanks();
            moduleName = name(nameToken);
            return false;
        case Keyword::Forever: {
            cvar body;
            // In a Case scope with base 0 the body takes the rest of the clause. Otherwise a line
            // end after the keyword opens an indented body, and code on the same line is read with
            // n = 0, without an indentation test.
            if (traits<K>.endsAtClause && base == 0) {
                body = scope<K>(0, 0);
            } else {
                const uint64_t n = headEnds() ? openBody() : 0;
                body = scope<K>(innerBase(base, n), n);
            }
            node = xvNode("Forever", std::move(body));
            break;
        }
        case Keyword::If: node = ifStmt(base, indent); break;
        case Keyword::For: node = forStmt(base); break;
        case Keyword::While: node = whileStmt(base); break;
        case Keyword::Switch: node = switchStmt(base); break;
        case Keyword::Try: node = tryStmt(base); break;
        case Keyword::Class: node = classStmt(base); break;
        default: error("parse error");
        }
        stampAt(node, line);
        out.push(std::move(node));
        return false;
    }
    return expressionStatement<K>(out, base, indent, line);
}

// The expression is read first and its shape decides the statement: a name list, a pipe, a
// property assignment and a call are recognised before a := or a plain value is considered.
template <XVParser_::ScopeKind K>
bool XVParser_::expressionStatement(cvar::cfunc& out, uint64_t base, uint64_t indent, uint32_t line) {
    cvar e = expr();
    if (accept(',')) {
        multipleAssignment<K>(out, std::move(e), line);
        term<K>(indent);
        return false;
    }
    if (e.isFunc("ForEach", 3)) {
        out.push(std::move(e));
        return false;
    }
    if (e.isFunc("ForEach", 2)) {
        if (atEnd()) error("unexpected EOF");
        // Two arguments mean that pipe() met its bar at the line end, so the body follows as an
        // indented block.
        ++pos_;
        ++line_;
        const uint64_t n = bodyIndent(pos_);
        cvar::cfunc& loop = e.deref().asFunction();
        loop.push(scope<ScopeKind::Block>(innerBase(base, n), n));
        loop.rehash();
        out.push(std::move(e));
        return false;
    }
    // Assigning to a property becomes a setter call: Set(Property(a, size), v) turns into Call(a,
    // setSize(v)).
    if (e.isFunc("Set", 2) && e.asFunction().args[0].isFunc("Property", 2)) {
        cvar::cfunc& set = e.deref().asFunction();
        cvar::cfunc& property = set.args[0].deref().asFunction();
        cvar setter(cvar::cfunc("set" + cCapitalize(propertyName(property.args[1])),
                                cvar::vector_t{std::move(set.args[1])}));
        out.push(xvNode("Call", std::move(property.args[0]), std::move(setter)));
        term<K>(indent);
        return false;
    }
    if (e.isFunc("Call", 1) && e.asFunction().args[0].isFunction())
        return callStatement<K>(out, std::move(e), base, indent, line);
    skipBlanks();
    if (assignmentFollows()) {
        token(operatorToken, 2);
        cvar value = expr();
        cvar node = xvNode("VarSet", std::move(e), std::move(value));
        stampAt(node, line);
        out.push(std::move(node));
        term<K>(indent);
        return false;
    }
    stampAt(e, line);
    out.push(std::move(e));
    if constexpr (traits<K>.closesOnBrace) {
        // The last expression of a lambda may touch its '}', which closes the scope in place of a
        // line end.
        if (peek() == '}' && !atEnd()) {
            ++pos_;
            return true;
        }
    }
    term<K>(indent);
    return false;
}

// f(x) can be a call or the head of a definition. It is a definition if code follows on the same
// line, or if the next line with code is indented deeper: at indent 0, f(x) before a line at 4
// defines f, and before a line at 0 it is a call. One-statement scopes and indent 1 skip the
// deeper-line test.
template <XVParser_::ScopeKind K>
bool XVParser_::callStatement(cvar::cfunc& out, cvar&& e, uint64_t base, uint64_t indent, uint32_t line) {
    const bool newline = headEnds();
    // A '}' after the call closes an enclosing lambda: the call is a statement of its own.
    const bool brace = !atEnd() && peek() == '}';
    if (!brace && !atEnd() &&
        (!newline || (!traits<K>.oneOnly && indent != 1 && bodyIndent(pos_ + 1) > indent))) {
        functionDefinition<K>(out, std::move(e), base, indent, line);
        return false;
    }
    if (newline) {
        ++pos_;
        ++line_;
    }
    stampAt(e, line);
    out.push(std::move(e));
    if (brace) {
        if constexpr (traits<K>.closesOnBrace) {
            ++pos_;
            return true;
        }
        // In a one-statement scope with indent 0 this leaves the '}' for the enclosing lambda;
        // elsewhere it is an error.
        term<K>(indent);
    }
    return false;
}

// Builds Func(head, {}, Block). An indented body is kept as read, while a one-line body returns
// its value, so that x alone becomes Block(Ret(x)).
template <XVParser_::ScopeKind K>
void XVParser_::functionDefinition(cvar::cfunc& out, cvar&& call, uint64_t base, uint64_t, uint32_t line) {
    cvar head = std::move(call.deref().asFunction().args[0]);
    checkParameters(head.asFunction().args);
    stampAt(head, line);
    cvar::cfunc func("Func", std::move(head), cvar(cvar::set_t()));
    cvar body;
    if (peek() == '\n') {
        const uint64_t n = openBody();
        body = scope<ScopeKind::Block>(innerBase(base, n), n);
    } else {
        cvar statement = oneStatement();
        if (statement.isFunc("Ret", 1)) {
            body = xvNode("Block", std::move(statement));
        } else {
            cvar ret = xvNode("Ret", std::move(statement));
            stampAt(ret, line);
            body = xvNode("Block", std::move(ret));
        }
    }
    func.push(std::move(body));
    func.rehash();
    cvar node(std::move(func));
    stampAt(node, line);
    out.push(std::move(node));
}

// For a, b := v the result is MultiVar([a, b], VarSet(None, v)): the targets live in the list and
// the node's own target slot stays None.
template <XVParser_::ScopeKind K>
void XVParser_::multipleAssignment(cvar::cfunc& out, cvar&& first, uint32_t line) {
    cvar::vector_t targets{std::move(first)};
    uint64_t last = pos_;
    do {
        skipBlanks();
        // Remembers where the latest name starts, for the rereading below.
        last = pos_;
        targets.push_back(xvSymbol(name(nameToken)));
        skipBlanks();
    } while (accept(','));
    cvar value;
    if (assignmentFollows()) {
        token(operatorToken, 2);
        value = xvNode("VarSet", cvar::none(), expr());
    } else {
        // Without := the last name is read again as the start of an expression. For a, b = v this
        // gives Set(b, v), whose first argument is then replaced by None because b is already in
        // the list.
        pos_ = uint32_t(last);
        value = expr();
        cvar& w = value.deref();
        if (w.isFunction()) {
            if (w.asFunction().args.empty()) error("parse error");
            w.asFunction().args[0] = cvar::none();
        } else if (w.isVector()) {
            if (w.asVector().empty()) error("parse error");
            w.asVector()[0] = cvar::none();
        } else {
            error("invalid operand");
        }
    }
    cvar list(std::move(targets));
    stampAt(list, line);
    out.push(xvNode("MultiVar", std::move(list), std::move(value)));
}

cvar XVParser_::moduleScope() {
    return scope<ScopeKind::Module>(0, 0);
}

cvar XVParser_::lambdaBody() {
    return scope<ScopeKind::Lambda>(0, 0);
}

cvar XVParser_::oneStatement() {
    cvar block = scope<ScopeKind::Statement>(0, 0);
    cvar::vector_t& args = block.asFunction().args;
    // A lone module statement or an empty text adds no node, so the count can be 0.
    if (args.size() != 1) error("expected one statement");
    return std::move(args[0]);
}

// The templates are defined in this source file, so the kinds that other source files use must be
// instantiated here. statement and term are named for Class because scope<Class> hands its lines
// to member() and does not call statement() itself.
template cvar XVParser_::scope<ScopeKind::Module>(uint64_t, uint64_t, const cstr&);
template cvar XVParser_::scope<ScopeKind::Block>(uint64_t, uint64_t, const cstr&);
template cvar XVParser_::scope<ScopeKind::Statement>(uint64_t, uint64_t, const cstr&);
template cvar XVParser_::scope<ScopeKind::Case>(uint64_t, uint64_t, const cstr&);
template cvar XVParser_::scope<ScopeKind::Class>(uint64_t, uint64_t, const cstr&);
template cvar XVParser_::scope<ScopeKind::Lambda>(uint64_t, uint64_t, const cstr&);
template bool XVParser_::statement<ScopeKind::Class>(cvar::cfunc&, uint64_t, uint64_t, uint32_t);
template void XVParser_::term<ScopeKind::Class>(uint64_t);

} // namespace vx
