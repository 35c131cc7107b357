// The one scope loop of the dialect parser: entry, iterations, line starts, comments, the first-
// character and keyword dispatch, the pending prefix, stamping and exit, for every scope kind and
// both forms. What varies between kinds is read from the kind's traits row and its family's keyword
// actions; the per-family source files instantiate it.
#pragma once

#include <cctype>
#include <string_view>
#include <utility>

#include "kx/KXParser_.h"
#include "kx/lex/NestingGuard.h"
#include "kx/scope/Keywords.h"
#include "kx/scope/ModeTraits.h"

namespace vx::detail {

template <uint8_t ModeValue, bool Single> class ScopeLoop {
    using P = KXParser_;
    static constexpr P::Mode M = P::Mode(ModeValue);
    static constexpr ModeTraits T = traits[M];
    static constexpr bool gpuCode = T.gpuExpressions;
    static constexpr bool statementScope = T.statementsAllowed;
    static constexpr std::array<KeywordAction, keywordCount> wordActions = familyActions<T.family>();

public:
    ScopeLoop(P& parser, P::ScopeState& state) : p(parser), s(state) {}

    void run() {
        if constexpr (T.openingBrace == OpeningBrace::Required && !Single) {
            if (s.indent == 0) {
                commentSkip();
                p.expect('{');
                braceOpened_ = true;
            }
        } else if constexpr (T.openingBrace == OpeningBrace::Optional && !Single) {
            // After attributes a `{` is the braced block the attributes apply to, not a brace of the form.
            if (s.indent == 0) {
                commentSkip();
                braceOpened_ = p.accept('{');
            }
        }
        while (!p.atEnd()) {
            if ((Single || T.endsAfterOneItem) && P::scopeItems(s.block) > 0) return;
            const uint64_t line = p.line_;
            const bool lineStart = p.pos_ == 0 || p.at(p.pos_ - 1) == '\n';
            commentSkip();
            if (p.atEnd()) break;
            if ((lineStart || p.line_ != line) && dedented()) return endWithPending();
            const Outcome outcome = item();
            if (outcome == Outcome::Exit) return;
            if (outcome == Outcome::ExitPending) return endWithPending();
            s.prefixFlag = outcome == Outcome::Prefix;
        }
        if (braceOpened_ && T.unclosedBody == UnclosedBody::ExpectedClosingBrace)
            p.error("expected closing brace");
        endWithPending();
    }

private:
    enum class Outcome { Item, Prefix, Exit, ExitPending };

    P& p;
    P::ScopeState& s;
    // The loop consumed the opening brace: it ends at its `}` or end line and consumes them.
    bool braceOpened_ = false;

    // ---- frame steps

    // An item that starts a line of an indented body with fewer leading spaces than `indent` (a tab
    // ends the count) ends the body, leaving the position at the start of that line. Blank lines and
    // comment lines never end it: the comment skip has passed them. Not while a prefix is pending.
    bool dedented() {
        if constexpr (Single || !T.lineStartTest) {
            return false;
        } else {
            if (s.indent == 0 || s.prefixFlag) return false;
            uint64_t lineBegin = p.pos_;
            while (lineBegin > 0 && p.at(lineBegin - 1) != '\n')
                --lineBegin;
            uint64_t spaces = 0;
            while (p.at(lineBegin + spaces) == ' ')
                ++spaces;
            if (spaces >= s.indent) return false;
            p.seek(lineBegin);
            return true;
        }
    }

    // Keeps comments in the Block; a line-number comment gives the last item its line.
    void commentSkip() {
        int32_t marker = p.lineComments ? 0 : -1;
        p.skip(s.block, marker);
        if (marker >= 1 && !s.block.args.empty()) {
            cvar& last = s.block.args.back().deref();
            last.line_ = uint32_t(marker);
            last.fileId_ = p.fileId;
        }
    }

    // A scope that ends with a prefix or template head pending refuses it.
    void endWithPending() { pendingCheck(); }
    void pendingCheck() const {
        p.checkModifiers<P::KeywordConstruct>(s.templateHeads, s.requiresClause, s.flags);
    }

    void push(cvar&& node, uint64_t line) {
        p.stampItem(node, line);
        s.block.push(std::move(node));
    }
    void pushUnstamped(cvar&& node) { s.block.push(std::move(node)); }

    void keywordToken(uint64_t end) { p.tokenTo(P::keywordToken, end); }
    void blanks() {
        while (P::isBlank(p.peek()))
            p.step();
    }
    bool identifierStart(uint64_t offset) const noexcept {
        const unsigned char c = p.at(offset);
        return offset < p.size_ && (P::isNameStart(c) || (c >= 0x80 && !p.kvonMode));
    }
    bool wordAt(uint64_t offset, std::string_view word) const noexcept {
        return std::string_view(p.text_ + offset, p.size_ - offset).starts_with(word) &&
               !p.nameByteAt(offset + word.size());
    }
    [[noreturn]] void invalidCharacter(unsigned char c) const {
        p.error(cstr("invalid character: ") + char(c));
    }
    cvar expression() { return p.expr<gpuCode>(false, false, false, false, false, false, false); }
    // The type that starts an item with `[`, `{` or `::`; statement scopes read it as no declaration head.
    cvar leadingType() { return p.typeId<gpuCode>(!statementScope, true, false); }

    Outcome declaration(cvar&& leadingType) {
        if constexpr (statementScope)
            if (leadingType.isNull()) return generalItem();
        p.declarationPath<M>(s, std::move(leadingType));
        return Outcome::Item;
    }

    // ---- first character

    Outcome item() {
        const uint64_t line = p.line_;
        const unsigned char c = p.peek();
        switch (c) {
        case 0: return Outcome::ExitPending;
        case '#':
            pendingCheck();
            p.token(12, 1);
            p.preprocess(s.block);
            return Outcome::Item;
        case '%': {
            p.token(P::operatorToken, 1);
            blanks();
            cvar value = expression();
            const bool none = value.isSymbol() && value.deref().sym_->name == "void";
            cvar::cfunc ret = none ? cvar::cfunc("Ret") : cvar::cfunc("Ret", std::move(value));
            push(cvar(std::move(ret)), p.line_);
            p.term<M>(s.indent);
            return Outcome::Item;
        }
        case ';':
            p.step();
            if constexpr (Single) pushUnstamped(cvar(cvar::cfunc("Pass")));
            return Outcome::Item;
        case ':':
            if (p.at(p.pos_ + 1) != ':') p.error("invalid character: :");
            if constexpr (statementScope) return generalItem();
            return declaration(leadingType());
        case '[':
            if (p.at(p.pos_ + 1) == '[' && !p.nestedVectorDeclaration(s.name)) return attributes(line);
            return declaration(leadingType());
        case '{':
            if (identifierStart(p.pos_ + 1)) return declaration(leadingType());
            if constexpr (T.braceItem == BraceItem::BraceInvalid) {
                invalidCharacter(c);
            } else {
                cvar::cfunc nested = p.scope<T.blockStatement>();
                nested.name = "StmtBlock";
                nested.rehash();
                pushUnstamped(cvar(std::move(nested)));
                return Outcome::Item;
            }
        case '}':
            pendingCheck();
            if constexpr (T.consumesClose) {
                if (braceOpened_) p.step();
            }
            return Outcome::Exit;
        case '~':
            if constexpr (T.tildeItem == TildeItem::TildeInvalid) invalidCharacter(c);
            if constexpr (T.tildeItem == TildeItem::TildeExpression) return generalItem();
            return destructor();
        default:
            if (P::isNameStart(c) || (c >= 0x80 && !p.kvonMode)) return word(line);
            // In the statement scopes an operator, digit, quote or parenthesis starts an expression.
            if constexpr (statementScope) return generalItem();
            invalidCharacter(c);
        }
    }

    // ---- words

    Outcome word(uint64_t line) {
        const uint64_t end = p.identifierEnd(p.pos_);
        const std::string_view text(p.text_ + p.pos_, end - p.pos_);
        // GNU's `__attribute` is `__attribute__`.
        const KeywordEntry* entry =
            findKeyword(text == "__attribute" ? std::string_view("__attribute__") : text);
        if (!entry) return declaration(cvar());
        const KeywordAction& action = wordActions[size_t(entry->word)];
        if (action.handler == Handler::Name || !softWordActs(*entry, end)) return declaration(cvar());
        if (action.check != noCheck)
            p.checkModifiers(P::Modified(action.check), s.templateHeads, s.requiresClause, s.flags);
        return act(*entry, action, end, line);
    }

    // A soft keyword acts only outside the C++ token ranges and with the right text after it.
    bool softWordActs(const KeywordEntry& entry, uint64_t end) const noexcept {
        switch (entry.wordClass) {
        case WordClass::SoftStatement:
            return !P::insideMarkedRange(p.text_, p.pos_) && P::isBlank(p.at(end)) && operandFollows(end);
        case WordClass::SoftTask: {
            if (P::insideMarkedRange(p.text_, p.pos_)) return false;
            uint64_t q = end;
            while (P::isBlank(p.at(q)))
                ++q;
            // In statement scopes `task` opens a body; elsewhere it is a specifier before a name.
            if constexpr (statementScope) return q < p.size_ && (p.at(q) == '{' || p.at(q) == '\n');
            return P::isBlank(p.at(end)) && identifierStart(q);
        }
        case WordClass::SoftGeneric: {
            if (P::insideMarkedRange(p.text_, p.pos_)) return false;
            uint64_t q = end;
            while (P::isBlank(p.at(q)))
                ++q;
            return p.at(q) == '<';
        }
        case WordClass::SoftModule: {
            const uint64_t q = p.pastSpace(end);
            const unsigned char c = p.at(q);
            if (q >= p.size_) return false;
            if (detail::asciiIsAlpha(c) || c == '_' || c == ':' || c == ';' || (c >= 0x80 && !p.kvonMode))
                return true;
            return entry.word == Keyword::Import && (c == '"' || c == '<');
        }
        default: return true;
        }
    }

    // After a soft statement word and its blanks: the start of an operand, and not an assignment,
    // member access, subscript, shift, separator or the end of the line that make the word a name.
    bool operandFollows(uint64_t offset) const noexcept {
        while (P::isBlank(p.at(offset)))
            ++offset;
        if (offset >= p.size_) return false;
        const unsigned char c = p.at(offset), d = p.at(offset + 1);
        switch (c) {
        case '\n':
        case '=':
        case '.':
        case '[':
        case ',':
        case ';':
        case ')': return false;
        case '<':
        case '>': return false;
        case '-': return d != '=' && d != '>';
        case '+':
        case '*':
        case '&':
        case '!': return d != '=';
        case '~':
        case '(':
        case '{':
        case '"':
        case '\'':
        case '$': return true;
        case ':': return d == ':';
        default: return identifierStart(offset) || detail::asciiIsDigit(c);
        }
    }

    // The keyword's handler, by group: specifiers, declarations, statements, compound statements.
    Outcome act(const KeywordEntry& entry, const KeywordAction& action, uint64_t end, uint64_t line) {
        switch (action.handler) {
        case Handler::Name: break;
        case Handler::Specifier:
        case Handler::ConstVolatile:
        case Handler::Explicit:
        case Handler::Alignas:
        case Handler::Extern:
        case Handler::Task:
        case Handler::GnuAttribute:
        case Handler::GnuExtension: return specifierWord(entry, action, end, line);
        case Handler::Namespace:
        case Handler::Using:
        case Handler::Typedef:
        case Handler::StaticAssert:
        case Handler::Concept:
        case Handler::Record:
        case Handler::Template:
        case Handler::Generic:
        case Handler::Export:
        case Handler::Module:
        case Handler::Asm:
        case Handler::Access:
        case Handler::Friend: return declarationWord(entry, action, end, line);
        case Handler::Goto:
        case Handler::End:
        case Handler::Case:
        case Handler::Default:
        case Handler::Refuse:
        case Handler::Return:
        case Handler::Throw:
        case Handler::Jump:
        case Handler::Forever:
        case Handler::Delete:
        case Handler::SoftStatement:
        case Handler::TaskBody:
        case Handler::Guard: return statementWord(action, end, line);
        case Handler::IfStatement:
        case Handler::WhileStatement:
        case Handler::DoStatement:
        case Handler::Switch:
        case Handler::Dispatch:
        case Handler::For:
        case Handler::Try: return compoundStatement(action.handler, end, line);
        }
        return declaration(cvar());
    }

    // Words that add to the pending prefix, and `extern "C"`.
    Outcome specifierWord(const KeywordEntry& entry, const KeywordAction& action, uint64_t end,
                          uint64_t line) {
        switch (action.handler) {
        case Handler::Specifier:
            keywordToken(end);
            // GNU's `__inline` is `inline`.
            s.flags.insert(
                cvar(cvar::csym(entry.word == Keyword::GnuInline ? cstr("inline") : cstr(entry.spelling))));
            return Outcome::Prefix;
        case Handler::ConstVolatile: return constVolatile(entry, end);
        case Handler::Explicit: return explicitSpecifier(end);
        case Handler::Alignas: {
            keywordToken(end);
            p.skip();
            p.expect('(');
            cvar alignment = p.expr<false>(false, false, false, false, false, false, false);
            p.skip();
            p.expect(')');
            s.flags.insert(cvar(cvar::cfunc("alignas", std::move(alignment))));
            return Outcome::Prefix;
        }
        case Handler::Extern: return externWord(end, line);
        case Handler::Task:
            keywordToken(end);
            s.flags.insert(cvar(cvar::csym("task")));
            return Outcome::Prefix;
        case Handler::GnuAttribute: return gnuAttribute(end);
        case Handler::GnuExtension: keywordToken(end); return Outcome::Prefix;
        default: return declaration(cvar());
        }
    }

    // `explicit` and `explicit(condition)`.
    Outcome explicitSpecifier(uint64_t end) {
        keywordToken(end);
        blanks();
        if (p.accept('(')) {
            cvar condition = p.expr<false>(false, false, false, false, false, false, false);
            s.flags.insert(cvar(cvar::cfunc("explicit", std::move(condition))));
            blanks();
            p.expect(')');
        } else {
            s.flags.insert(cvar(cvar::csym("explicit")));
        }
        return Outcome::Prefix;
    }

    // `extern` before a string literal: a language linkage, at namespace scope only; else a specifier.
    Outcome externWord(uint64_t end, uint64_t line) {
        keywordToken(end);
        blanks();
        if (p.quotedToken(p.pos_).end != 0 && p.quotedToken(p.pos_).quote() == '"') {
            pendingCheck();
            if constexpr (T.family != Family::Namespace) p.error("language linkage requires namespace scope");
            push(cvar(p.linkageDef()), line);
            return Outcome::Item;
        }
        s.flags.insert(cvar(cvar::csym("extern")));
        return Outcome::Prefix;
    }

    // Words that begin a declaration, and the labels of a record body.
    Outcome declarationWord(const KeywordEntry& entry, const KeywordAction& action, uint64_t end,
                            uint64_t line) {
        switch (action.handler) {
        case Handler::Namespace: return namespaceItem(end, line);
        case Handler::Using: return usingItem(end, line);
        case Handler::Typedef:
            keywordToken(end);
            pushUnstamped(p.typedefDef<M>(s.indent));
            return Outcome::Item;
        case Handler::StaticAssert:
            keywordToken(end);
            push(cvar(p.staticAssert()), line);
            return Outcome::Item;
        case Handler::Concept:
            keywordToken(end);
            push(cvar(p.conceptDef(s.templateHeads)), line);
            return Outcome::Item;
        case Handler::Record:
            keywordToken(end);
            p.recordItem<M>(s, cstr(entry.spelling));
            return Outcome::Item;
        case Handler::Template: return templateItem(end, line);
        case Handler::Generic: return genericItem(end);
        case Handler::Export: return exportItem(end, line);
        case Handler::Module:
            keywordToken(end);
            push(cvar(p.moduleDef(false, entry.word == Keyword::Import)), line);
            return Outcome::Item;
        case Handler::Asm: return asmItem(end, line);
        case Handler::Access:
            keywordToken(end);
            blanks();
            p.expect(':');
            pushUnstamped(cvar(cvar::cfunc(action.head)));
            return Outcome::Item;
        case Handler::Friend: return friendItem(end, line);
        default: return declaration(cvar());
        }
    }

    // `asm ("text");`
    Outcome asmItem(uint64_t end, uint64_t line) {
        keywordToken(end);
        blanks();
        p.expect('(');
        blanks();
        cvar text = p.stringLiteral();
        push(cvar(cvar::cfunc("Asm", std::move(text))), line);
        blanks();
        p.expect(')');
        p.term<M>(s.indent);
        return Outcome::Item;
    }

    // The simple statement words, labels and the end word.
    Outcome statementWord(const KeywordAction& action, uint64_t end, uint64_t line) {
        switch (action.handler) {
        case Handler::Goto: return gotoStatement(end);
        case Handler::End: return endWord(end);
        case Handler::Case:
        case Handler::Default: return caseLabel(action, end);
        case Handler::Refuse: p.error(action.message);
        case Handler::Return: return returnStatement(action, end);
        case Handler::Throw: return throwStatement(end);
        case Handler::Jump:
            keywordToken(end);
            push(cvar(cvar::cfunc(action.head)), line);
            p.term<M>(s.indent);
            return Outcome::Item;
        case Handler::Forever: {
            keywordToken(end);
            cvar::cfunc body = p.scope<T.statementBodies>(s.baseColumn, cstr());
            push(cvar(cvar::cfunc("For", cvar(cvar::cfunc("Pass")), cvar(cvar::cfunc("Pass")),
                                  cvar(cvar::cfunc("Pass")), cvar(std::move(body)))),
                 line);
            return Outcome::Item;
        }
        case Handler::Delete: {
            // The expression parser reads the whole expression from the keyword on, commas included as
            // in any expression statement (`delete[] p, p = 0;`).
            cvar value = p.expr<gpuCode>(false, true, false, false, false, false, false);
            push(std::move(value), p.line_);
            p.term<M>(s.indent);
            return Outcome::Item;
        }
        case Handler::SoftStatement: {
            keywordToken(end);
            blanks();
            cvar value = expression();
            push(cvar(cvar::cfunc(action.head, std::move(value))), p.line_);
            p.term<M>(s.indent);
            return Outcome::Item;
        }
        case Handler::TaskBody: {
            keywordToken(end);
            cvar::cfunc body = p.scope<T.statementBodies>();
            pushUnstamped(cvar(cvar::cfunc("Task", cvar(std::move(body)))));
            return Outcome::Item;
        }
        case Handler::Guard: return guardStatement(action, end);
        default: return declaration(cvar());
        }
    }

    Outcome gotoStatement(uint64_t end) {
        keywordToken(end);
        blanks();
        p.token(P::wordToken, 0);
        cstr label = p.name<false>(false);
        pushUnstamped(cvar(cvar::cfunc("Goto", cvar(std::move(label)))));
        p.term<M>(s.indent);
        return Outcome::Item;
    }

    // `end` closes the scope when it ends its line; otherwise it is a name.
    Outcome endWord(uint64_t end) {
        const int64_t lineEnd = p.handleEnd(end);
        if (lineEnd < 0) return declaration(cvar());
        if constexpr (T.consumesClose) {
            if (braceOpened_) {
                keywordToken(end);
                p.seek(uint64_t(lineEnd));
            }
        }
        return Outcome::ExitPending;
    }

    // `case value:` and `default:` inside a switch body.
    Outcome caseLabel(const KeywordAction& action, uint64_t end) {
        // The switch statement reads the labels between the runs of its body.
        if constexpr (T.labelsEndRun && !Single) {
            if (!braceOpened_) return Outcome::Exit;
        }
        if (p.switchDepth == 0) p.error("construct not allowed in this scope");
        keywordToken(end);
        cvar::cfunc label("Default");
        if (action.handler == Handler::Case) label = cvar::cfunc("Case", expression());
        push(cvar(std::move(label)), p.line_);
        blanks();
        p.expect(':');
        return Outcome::Item;
    }

    // The compound statements, read by their statement parsers; only the statement scopes have rows
    // for their words.
    Outcome compoundStatement(Handler handler, uint64_t end, uint64_t line) {
        if constexpr (statementScope) {
            keywordToken(end);
            push(cvar(compoundNode(handler)), line);
            return Outcome::Item;
        } else {
            return declaration(cvar());
        }
    }

    cvar::cfunc compoundNode(Handler handler) {
        switch (handler) {
        case Handler::IfStatement: return p.ifStmt<M>(s.baseColumn, s.indent);
        case Handler::WhileStatement: return p.whileStmt<M>(s.baseColumn);
        case Handler::DoStatement: return p.doStmt<M>(s.baseColumn);
        case Handler::Switch: return p.switchStmt<M>(s.baseColumn);
        case Handler::Dispatch: return p.dispatchStmt<M>(s.baseColumn);
        case Handler::For: return p.forStmt<M>(s.baseColumn);
        default: return p.tryStmt<M>(s.baseColumn, false);
        }
    }

    // ---- record bodies

    // `~Name(`: the destructor of the record, read by the member path.
    Outcome destructor() {
        p.step();
        p.advanceTo(p.pastSpace(p.pos_), false);
        p.declarationItem<M>(s, cvar(), true);
        return Outcome::Item;
    }

    // `friend class X;`, `friend X;`, and `friend` before a specifier or a function declaration.
    Outcome friendItem(uint64_t end, uint64_t line) {
        keywordToken(end);
        p.skip();
        constexpr std::pair<std::string_view, const char*> keys[] = {
            {"class", "FriendClass"}, {"struct", "FriendStruct"}, {"union", "FriendUnion"}};
        for (const auto& [key, head] : keys) {
            if (!wordAt(p.pos_, key)) continue;
            keywordToken(p.pos_ + key.size());
            if (!s.flags.empty()) p.error("invalid friend type specifier");
            p.skip();
            cvar type = p.typeId<gpuCode>(false, true, false);
            cvar::cfunc node(head, std::move(type), std::move(s.templateHeads));
            if (!s.requiresClause.isNull()) node.push(std::move(s.requiresClause));
            node.rehash();
            s.templateHeads = cvar();
            s.requiresClause = cvar();
            push(cvar(std::move(node)), line);
            p.term<M>(s.indent);
            return Outcome::Item;
        }
        for (std::string_view word :
             {"constexpr", "inline", "consteval", "static", "extern", "virtual", "explicit"})
            if (wordAt(p.pos_, word)) {
                s.flags.insert(cvar(cvar::csym("friend")));
                return Outcome::Prefix;
            }
        cvar type = p.typeId<gpuCode>(false, true, false);
        if (p.maybeTerm()) {
            pendingCheck();
            push(cvar(cvar::cfunc("Friend", std::move(type))), line);
            return Outcome::Item;
        }
        s.flags.insert(cvar(cvar::csym("friend")));
        return declaration(std::move(type));
    }

    // ---- statements of the statement scopes

    // `return` and `co_return`: bare before a terminator, else with the expression.
    Outcome returnStatement(const KeywordAction& action, uint64_t end) {
        keywordToken(end);
        if (p.maybeTerm()) {
            pushUnstamped(cvar(cvar::cfunc(action.head)));
            return Outcome::Item;
        }
        // The returned expression may be a comma expression, as in an expression statement.
        cvar value = p.expr<gpuCode>(false, true, false, false, false, false, false);
        push(cvar(cvar::cfunc(action.head, std::move(value))), p.line_);
        p.term<M>(s.indent);
        return Outcome::Item;
    }

    // `throw` rethrows when the line, the statement or the braced body ends after it.
    Outcome throwStatement(uint64_t end) {
        keywordToken(end);
        blanks();
        const unsigned char c = p.peek();
        cvar::cfunc node("Throw");
        if (!p.atEnd() && c != '\n' && c != '}' && c != ';') node = cvar::cfunc("Throw", expression());
        push(cvar(std::move(node)), p.line_);
        p.term<M>(s.indent);
        return Outcome::Item;
    }

    // `guard (e) body`, `readGuard e body`, `writeGuard e body`.
    Outcome guardStatement(const KeywordAction& action, uint64_t end) {
        keywordToken(end);
        p.skip();
        cvar guarded;
        if (p.accept('(')) {
            guarded = expression();
            blanks();
            p.expect(')');
        } else {
            guarded = expression();
        }
        blanks();
        const uint64_t bodyLine = p.line_;
        cvar::cfunc body = p.block<T.statementBodies>(s.baseColumn);
        push(cvar(cvar::cfunc(action.head, std::move(guarded), cvar(std::move(body)))), bodyLine);
        return Outcome::Item;
    }

    // ---- the general item path of the statement scopes

    // An item that no keyword introduces and that has no leading type: a structured binding, a
    // local declaration, or an expression statement and the statement forms built from expressions.
    Outcome generalItem() {
        const uint64_t line = p.line_;
        // No declaration starts with `name:`; its expression reading is the label.
        if (labelAhead()) return expressionStatement(line);
        if (p.bindingAhead()) {
            if (!s.templateHeads.isNull() || !s.requiresClause.isNull())
                p.error("a structured binding cannot be a template");
            cvar type = p.typeId<gpuCode>(true, true, false);
            cvar node(p.bindingDef<gpuCode>(std::move(type), s.flags));
            s.flags.clear();
            push(std::move(node), line);
            p.term<M>(s.indent);
            return Outcome::Item;
        }
        // The declaration path reads a local declaration, or consumes nothing when the text is none.
        const uint64_t before = p.pos_;
        const size_t items = s.block.args.size();
        p.declarationPath<M>(s, cvar());
        if (p.pos_ != before || s.block.args.size() != items) return Outcome::Item;
        return expressionStatement(line);
    }

    Outcome expressionStatement(uint64_t line) {
        const size_t firstToken = p.tokens_.size();
        cvar value = p.expr<gpuCode>(false, true, false, false, false, false, false);
        if (value.isFunc("Yields", 2)) {
            cvar::cfunc& alias = value.asFunction();
            cvar::cfunc node = s.templateHeads.isNull()
                                   ? cvar::cfunc("Using", std::move(alias.args[0]), std::move(alias.args[1]),
                                                 cvar(std::move(s.flags)))
                                   : cvar::cfunc("Using", std::move(alias.args[0]), std::move(alias.args[1]),
                                                 std::move(s.templateHeads), cvar(std::move(s.flags)));
            s.flags = P::FlagSet();
            s.templateHeads = cvar();
            cvar aliasNode(std::move(node));
            p.term<M>(s.indent);
            p.stampItem(aliasNode.asFunction().args[0], line);
            push(std::move(aliasNode), line);
            return Outcome::Item;
        }
        if (value.isFunc("PipeFor", 3)) {
            pushUnstamped(std::move(value));
            p.accept(';');
            return Outcome::Item;
        }
        if (value.isFunc("PipeFor", 2)) return indentedPipe(std::move(value));
        if (value.isFunc("Set", 2)) {
            const cvar& target = value.asFunction().args[0];
            const bool property = target.isFunc("Property", 2), arrow = target.isFunc("ArrowProperty", 2);
            if (property || arrow) {
                pushUnstamped(setterCall(std::move(value), arrow));
                p.term<M>(s.indent);
                return Outcome::Item;
            }
        }
        const unsigned char c = p.peek();
        if (!p.atEnd() && identifierStart(p.pos_) && !endsInTrailingBlock(value)) {
            // An expression followed by a name was a type; before a variable's declarator ends its
            // first token names a type.
            if (firstToken < p.tokens_.size() && variableDeclaratorAhead()) {
                P::Token& first = p.tokens_[firstToken];
                first.word = (first.word & ~uint32_t(0xFF)) | P::typeWordToken;
            }
            return declaration(std::move(value));
        }
        // `T *p = ...`, `T &r = ...`: the modifier attached to the name ended the expression at the type.
        if (pointerDeclaratorAhead() && p.typeCandidate(value)) {
            if (firstToken < p.tokens_.size()) {
                P::Token& first = p.tokens_[firstToken];
                first.word = (first.word & ~uint32_t(0xFF)) | P::typeWordToken;
            }
            return declaration(std::move(value));
        }
        if (c == ':' && p.at(p.pos_ + 1) == '=') return shortVariable(std::move(value));
        if (c == ':') {
            p.step();
            pushUnstamped(cvar(cvar::cfunc("Label", std::move(value))));
            return Outcome::Item;
        }
        p.term<M>(s.indent);
        push(std::move(value), line);
        return Outcome::Item;
    }

    // A call with a trailing block ends at its `}`; it is no type of a declaration that follows.
    bool endsInTrailingBlock(const cvar& value) const noexcept {
        if (!value.isFunc("CallBlock", 2) && !value.isFunc("Call", 1)) return false;
        uint64_t q = p.pos_;
        while (q > 0 && P::isBlank(p.at(q - 1)))
            --q;
        return q > 0 && p.at(q - 1) == '}';
    }

    // A name, blanks and a `:` that begins neither `::` nor `:=`: a label. Taken before the local
    // declarator's probe, which would scan the rest of the line for each label of a chain.
    bool labelAhead() const noexcept {
        if (!identifierStart(p.pos_)) return false;
        uint64_t q = p.identifierEnd(p.pos_);
        while (P::isBlank(p.at(q)))
            ++q;
        return q < p.size_ && p.at(q) == ':' && p.at(q + 1) != ':' && p.at(q + 1) != '=';
    }

    // A run of `*`, `&` and `&&` before a plain declarator name, as `variableDeclaratorAhead` sees it,
    // across the qualifiers of each pointer (`T *const *p = ...`).
    bool pointerDeclaratorAhead() const noexcept {
        uint64_t q = p.pos_;
        if (p.at(q) != '*' && p.at(q) != '&') return false;
        while (p.at(q) == '*' || p.at(q) == '&') {
            q += p.at(q) == '&' && p.at(q + 1) == '&' ? 2 : 1;
            while (wordAt(q, "const") || wordAt(q, "volatile") || wordAt(q, "__restrict") ||
                   wordAt(q, "__restrict__")) {
                q = p.identifierEnd(q);
                while (P::isBlank(p.at(q)))
                    ++q;
            }
        }
        return identifierStart(q) && variableDeclaratorAhead(q);
    }

    // A plain declarator name at the position, then a newline, `,`, `;`, `=`, `{` or `[`.
    bool variableDeclaratorAhead() const noexcept { return variableDeclaratorAhead(p.pos_); }
    bool variableDeclaratorAhead(uint64_t offset) const noexcept {
        uint64_t q = p.identifierEnd(offset);
        while (P::isBlank(p.at(q)))
            ++q;
        const unsigned char c = p.at(q);
        return q < p.size_ && (c == '\n' || c == ',' || c == ';' || c == '=' || c == '{' || c == '[');
    }

    // `o.name = v` calls the setter: Call(o, setName(v)); through `->` it is PtrCall.
    static cvar setterCall(cvar&& assignment, bool arrow) {
        cvar::cfunc& set = assignment.asFunction();
        cvar::cfunc& target = set.args[0].asFunction();
        const cvar& property = target.args[1];
        cstr name = property.isString()     ? cstr(*property.deref().s_)
                    : property.isSymbol()   ? property.deref().sym_->name
                    : property.isFunction() ? property.asFunction().name
                                            : cstr();
        if (!name.empty()) name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
        cvar setter(cvar::cfunc(cstr("set") + name, std::move(set.args[1])));
        return cvar(cvar::cfunc(arrow ? "PtrCall" : "Call", std::move(target.args[0]), std::move(setter)));
    }

    static cvar referenceType() {
        return cvar(cvar::cfunc("Type", cvar(cvar::csym("auto")), cvar(int64_t(0)), cvar(cstr("&"))));
    }

    // A pipe that ends its line: the body is the indented block below it.
    Outcome indentedPipe(cvar&& pipe) {
        if (p.atEnd()) p.error("unexpected EOF");
        // Only a line feed after the pipe is consumed; a `;` or a comment is read as usual.
        if (p.peek() == '\n') {
            p.step();
            ++p.line_;
        }
        uint64_t spaces = 0;
        while (p.at(p.pos_ + spaces) == ' ')
            ++spaces;
        if (s.baseColumn == 0) s.baseColumn = spaces;
        cvar::cfunc& node = pipe.asFunction();
        cvar binding(cvar::cfunc("Var", cvar(cvar::csym("__")), referenceType()));
        p.stampItem(binding, p.line_);
        node.args[0] = std::move(binding);
        cvar::cfunc body =
            p.scope<T.blockStatement, false>(s.baseColumn, spaces, cstr(), cvar(), cvar(), P::FlagSet());
        node.push(cvar(std::move(body)));
        node.rehash();
        pushUnstamped(std::move(pipe));
        return Outcome::Item;
    }

    // `name := value` and `name :=> value`.
    Outcome shortVariable(cvar&& name) {
        const bool reference = p.at(p.pos_ + 2) == '>';
        p.token(P::operatorToken, reference ? 3 : 2);
        cvar value = p.expr<gpuCode>(false, false, false, false, false, false, false);
        cvar type;
        if (reference) {
            type = referenceType();
        } else if (value.isInteger()) {
            value = cvar(cvar::cfunc("Long", std::move(value)));
            type = cvar(cvar::csym("auto"));
        } else {
            type = cvar(cvar::csym(value.isString() ? "cstr" : "auto"));
        }
        p.stampItem(name, p.line_);
        pushUnstamped(cvar(cvar::cfunc("VarSet", std::move(name), std::move(type), std::move(value))));
        p.term<M>(s.indent);
        return Outcome::Item;
    }

    // `const` or `volatile` before a record keyword is a prefix of the record's declarators; before
    // anything else it begins the type.
    Outcome constVolatile(const KeywordEntry& entry, uint64_t end) {
        uint64_t q = end;
        for (;;) {
            q = p.pastSpace(q);
            if (!wordAt(q, "const") && !wordAt(q, "volatile")) break;
            q = p.identifierEnd(q);
        }
        for (std::string_view record : {"struct", "class", "union", "enum"})
            if (wordAt(q, record)) {
                keywordToken(end);
                s.flags.insert(cvar(cvar::csym(cstr(entry.spelling))));
                return Outcome::Prefix;
            }
        return declaration(cvar());
    }

    Outcome namespaceItem(uint64_t end, uint64_t line) {
        if (!s.templateHeads.isNull() || !s.requiresClause.isNull())
            p.error("a namespace cannot be a template");
        static const P::FlagSet allowed = [] {
            P::FlagSet set;
            set.insert(cvar(cvar::csym("inline")));
            return set;
        }();
        p.checkFlags(allowed, s.flags);
        keywordToken(end);
        push(cvar(p.namespaceDef<M>(s.flags)), line);
        return Outcome::Item;
    }

    Outcome usingItem(uint64_t end, uint64_t line) {
        keywordToken(end);
        p.skip();
        if (wordAt(p.pos_, "namespace")) {
            keywordToken(p.pos_ + 9);
            pendingCheck();
            push(cvar(p.usingNamespaceDef<M>(s.baseColumn)), line);
        } else if (wordAt(p.pos_, "enum")) {
            keywordToken(p.pos_ + 4);
            pendingCheck();
            blanks();
            cvar type = p.typeId<gpuCode>(true, false, false);
            push(cvar(cvar::cfunc("UsingEnum", std::move(type))), line);
            blanks();
            p.term<M>(s.baseColumn);
        } else {
            if (!s.requiresClause.isNull()) {
                s.flags.insert(cvar(cvar::cfunc("TemplateRequires", s.requiresClause)));
                s.requiresClause = cvar();
            }
            push(cvar(p.usingDef<M>(s.baseColumn, s.templateHeads, s.flags)), line);
        }
        return Outcome::Item;
    }

    Outcome templateItem(uint64_t end, uint64_t line) {
        keywordToken(end);
        blanks();
        if (p.peek() == '<') {
            if (s.templateHeads.isNull()) {
                pendingCheck();
                s.templateHeads = p.templateDef(s.requiresClause);
                return Outcome::Prefix;
            }
            p.checkFlags(P::FlagSet(), s.flags);
            cvar requiresClause;
            cvar parameters = p.templateDef(requiresClause);
            if (!s.templateHeads.isFunc("TemplateHeads"))
                s.templateHeads = cvar(
                    cvar::cfunc("TemplateHeads", cvar(cvar::cfunc("TemplateHead", std::move(s.templateHeads),
                                                                  std::move(s.requiresClause)))));
            cvar::cfunc& heads = *s.templateHeads.deref().f_;
            heads.push(cvar(cvar::cfunc("TemplateHead", std::move(parameters), std::move(requiresClause))));
            heads.rehash();
            s.requiresClause = cvar();
            return Outcome::Prefix;
        }
        if constexpr (T.family != Family::Namespace)
            p.error("explicit instantiation requires namespace scope");
        if (!s.templateHeads.isNull() || !s.requiresClause.isNull() || p.explicitInstantiation)
            p.error("invalid explicit instantiation");
        static const P::FlagSet allowed = [] {
            P::FlagSet set;
            set.insert(cvar(cvar::csym("extern")));
            return set;
        }();
        p.checkFlags(allowed, s.flags);
        push(cvar(p.instantiationDef(s.baseColumn, s.indent, s.flags)), line);
        // The instantiation keeps a copy of the prefix; it does not stay pending.
        s.flags.clear();
        return Outcome::Item;
    }

    // `generic<...>` is a head unless the angle brackets are template arguments of a name.
    Outcome genericItem(uint64_t end) {
        uint64_t open = end;
        while (P::isBlank(p.at(open)))
            ++open;
        uint64_t closeEnd = 0;
        if (p.templateAhead(open, false, &closeEnd)) {
            const uint64_t q = p.pastSpace(closeEnd);
            const unsigned char c = p.at(q);
            if (q >= p.size_ || c == '(' || c == '.' || c == ':' || c == ';' || c == '=' || c == '[' ||
                c == 0)
                return declaration(cvar());
        }
        pendingCheck();
        keywordToken(end);
        s.templateHeads = p.genericDef(s.requiresClause);
        return Outcome::Prefix;
    }

    Outcome exportItem(uint64_t end, uint64_t line) {
        keywordToken(end);
        p.skip();
        for (std::string_view moduleWord : {"module", "import"})
            if (wordAt(p.pos_, moduleWord)) {
                keywordToken(p.pos_ + moduleWord.size());
                push(cvar(p.moduleDef(true, moduleWord == "import")), line);
                return Outcome::Item;
            }
        const bool braced = p.accept('{');
        cvar::cfunc body = braced ? p.scope<P::NamespaceScope>()
                                  : p.scope<P::NamespaceScope, true>(s.baseColumn, s.indent, cstr(), cvar(),
                                                                     cvar(), P::FlagSet());
        if (braced) {
            p.skip();
            p.expect('}');
        } else if (P::scopeItems(body) == 0) {
            p.error("expected declaration after export");
        }
        body.rehash();
        push(cvar(cvar::cfunc("Export", std::move(body), braced)), line);
        return Outcome::Item;
    }

    // `[[...]]` applies to the one item that follows; comments before that item stay in this Block.
    Outcome attributes(uint64_t line) {
        cvar::vector_t sequence = p.attributeSeq();
        const uint64_t next = p.pastSpace(p.pos_);
        if (wordAt(next, "template")) p.error("attributes must follow a template head");
        cvar::cfunc one = p.scope<M, true>(s.baseColumn, s.indent, s.name, std::move(s.templateHeads),
                                           std::move(s.requiresClause), std::move(s.flags));
        s.templateHeads = cvar();
        s.requiresClause = cvar();
        s.flags.clear();
        if (P::scopeItems(one) != 1) p.error("expected an attributed declaration or statement");
        cvar item;
        for (cvar& arg : one.args)
            if (arg.isFunc("Comment", 1) || arg.isFunc("LineComment", 1))
                pushUnstamped(std::move(arg));
            else
                item = std::move(arg);
        push(p.attributeDeclaration(std::move(item), std::move(sequence)), line);
        return Outcome::Item;
    }

    // `__attribute__((...))`: the balanced group is one attribute of the declaration that follows.
    Outcome gnuAttribute(uint64_t end) {
        keywordToken(end);
        blanks();
        if (p.peek() != '(' || p.at(p.pos_ + 1) != '(') p.error("expected: (");
        const uint64_t open = p.pos_;
        uint64_t depth = 0;
        for (;;) {
            if (p.atEnd()) p.error("unexpected EOF");
            const unsigned char c = p.peek();
            if (c == '"' || c == '\'') {
                const uint64_t close = p.quotedToken(p.pos_).end;
                if (close == 0) p.error("unexpected EOF");
                p.advanceTo(close, false);
                continue;
            }
            p.advanceTo(p.pos_ + 1, false);
            if (c == '(') ++depth;
            if (c == ')' && --depth == 0) break;
        }
        // The group reads ((text)): the attribute is the text inside the double parentheses.
        const uint64_t close = p.pos_;
        if (p.at(close - 2) != ')') p.error("expected: )");
        cvar::vector_t attribute;
        attribute.push_back(cvar(cvar::cfunc("GnuAttribute", cvar(p.text(open + 2, close - 2)))));
        p.attributeFlags(s.flags, std::move(attribute));
        return Outcome::Prefix;
    }
};

} // namespace vx::detail

namespace vx {

namespace detail {
// One more active scope loop, and the indented-body flag of its body; both restored on every exit.
class ScopeFrame {
public:
    ScopeFrame(KXParser_& parser, bool indented, bool setsFlag)
        : depth_(parser, parser.scopeDepth, {cMaxScopeDepth, KXParser_::scopeDepthMessage}), parser_(parser),
          savedLineMode_(parser.lineMode) {
        if (setsFlag) parser_.lineMode = indented;
    }
    ~ScopeFrame() { parser_.lineMode = savedLineMode_; }
    ScopeFrame(const ScopeFrame&) = delete;
    ScopeFrame& operator=(const ScopeFrame&) = delete;

private:
    NestingGuard depth_;
    KXParser_& parser_;
    uint8_t savedLineMode_;
};
} // namespace detail

template <KXParser_::Mode M, bool Single>
cvar::cfunc KXParser_::scope(uint64_t baseColumn, uint64_t indent, const cstr& name, cvar templateHeads,
                             cvar requiresClause, FlagSet flags) {
    detail::ScopeFrame frame(*this, indent != 0, detail::traits[M].setsIndentedFlag);
    ScopeState state{baseColumn,
                     indent,
                     name,
                     std::move(templateHeads),
                     std::move(requiresClause),
                     std::move(flags),
                     cvar::cfunc("Block")};
    detail::ScopeLoop<M, Single>(*this, state).run();
    state.block.rehash();
    return std::move(state.block);
}

template <KXParser_::Mode M> cvar::cfunc KXParser_::scope() {
    return scope<M, false>(0, 0, cstr(), cvar(), cvar(), FlagSet());
}

template <KXParser_::Mode M> cvar::cfunc KXParser_::scope(uint64_t baseColumn, const cstr& name) {
    constexpr bool switchRun = detail::traits[M].bodyEntry == detail::BodyEntry::RunWithoutOuter;
    // Without an outer indentation a switch-body run starts at once, its own `{` optional; a body on
    // the lines below (a statement's body inside a braced switch) is measured, or the lines after the
    // first would not end at their dedent.
    if constexpr (switchRun)
        if (baseColumn == 0 && (atEnd() || peek() != '\n'))
            return scope<M, false>(0, 0, name, cvar(), cvar(), FlagSet());
    const uint64_t brace = pastSpace(pos_);
    if (brace < size_ && at(brace) == '{') {
        advanceTo(brace, false);
        return scope<M, false>(baseColumn, 0, name, cvar(), cvar(), FlagSet());
    }
    const uint64_t width = indent();
    return scope<M, false>(baseColumn != 0 ? baseColumn : width, width, name, cvar(), cvar(), FlagSet());
}

} // namespace vx

// The four members of one scope kind's family.
#define VX_SCOPE_FAMILY(M)                                                                                   \
    template cvar::cfunc KXParser_::scope<KXParser_::M, false>(uint64_t, uint64_t, const cstr&, cvar, cvar,  \
                                                               FlagSet);                                     \
    template cvar::cfunc KXParser_::scope<KXParser_::M, true>(uint64_t, uint64_t, const cstr&, cvar, cvar,   \
                                                              FlagSet);                                      \
    template cvar::cfunc KXParser_::scope<KXParser_::M>();                                                   \
    template cvar::cfunc KXParser_::scope<KXParser_::M>(uint64_t, const cstr&);
