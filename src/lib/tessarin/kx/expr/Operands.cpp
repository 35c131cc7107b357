// Operands: numbers, quoted texts, "$" variables, words and names, ".name" forms and "~".
#include "kx/KXParser_.h"

#include <optional>

#include "kx/expr/ExpandEnvironment.h"

namespace vx {

namespace {

// The size is compared first because `s.size() - n` would wrap around for a text shorter than the
// tail.
bool endsWith(const cstr& s, const char* tail) {
    const size_t n = std::char_traits<char>::length(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// After a field, has or property operator a word is always a name.
bool afterMemberName(const KXParser_::Expr* state) noexcept {
    if (state->items.empty()) return false;
    const uint16_t code = OperatorDescriptor::codeOf(state->items.back());
    return code == OperatorCode::Field || code == OperatorCode::Has || code == OperatorCode::Property ||
           code == OperatorCode::ArrowProperty;
}

// Words of the first keyword group, compared by their symbol hash.
enum class Keyword : uint8_t {
    None,
    CoAwait,
    CoYield,
    Template,
    Typename,
    Forge,
    Delete,
    Sizeof,
    CallName,
    New,
    Requires,
    ClassKey,
    // Second group.
    SymbolWord,
    True,
    False,
    Fundamental,
    Const,
    Volatile,
    AddressSpace,
};

// The group decides when a word is recognized. The first group is looked up before the test for a
// call, the second after it and outside maps only, so `int(x)` normally becomes a call named `int`
// before `int` could be taken as a fundamental type.
struct KeywordEntry {
    cuint128 hash;
    Keyword keyword;
    bool secondGroup;
};

// `N - 1` leaves out the terminating zero. The seed has to be the one symbols are hashed with,
// because the entries are compared with the hash of a cvar::csym.
template <size_t N> KeywordEntry keyword(const char (&word)[N], Keyword k, bool second = false) noexcept {
    return KeywordEntry{cMurmurHash3(word, N - 1, cSymbolSeed), k, second};
}

// A word must be filed in the group whose switch handles its keyword, wordKeyword_ for the first
// and wordQualifier_ for the second. In the wrong group it would meet no matching case and end up
// as a plain name.
const KeywordEntry keywords[] = {
    keyword("co_await", Keyword::CoAwait),
    keyword("co_yield", Keyword::CoYield),
    keyword("template", Keyword::Template),
    keyword("typename", Keyword::Typename),
    keyword("forge", Keyword::Forge),
    keyword("delete", Keyword::Delete),
    keyword("sizeof", Keyword::Sizeof),
    keyword("typeid", Keyword::CallName),
    keyword("decltype", Keyword::CallName),
    keyword("__decltype", Keyword::CallName),
    keyword("alignof", Keyword::CallName),
    keyword("noexcept", Keyword::CallName),
    keyword("new", Keyword::New),
    keyword("requires", Keyword::Requires),
    keyword("class", Keyword::ClassKey),
    keyword("struct", Keyword::ClassKey),
    keyword("union", Keyword::ClassKey),
    keyword("enum", Keyword::ClassKey),
    keyword("this", Keyword::SymbolWord, true),
    keyword("auto", Keyword::SymbolWord, true),
    keyword("nullptr", Keyword::SymbolWord, true),
    keyword("true", Keyword::True, true),
    keyword("false", Keyword::False, true),
    keyword("bool", Keyword::Fundamental, true),
    keyword("char", Keyword::Fundamental, true),
    keyword("char8_t", Keyword::Fundamental, true),
    keyword("char16_t", Keyword::Fundamental, true),
    keyword("char32_t", Keyword::Fundamental, true),
    keyword("double", Keyword::Fundamental, true),
    keyword("float", Keyword::Fundamental, true),
    keyword("int", Keyword::Fundamental, true),
    keyword("long", Keyword::Fundamental, true),
    keyword("short", Keyword::Fundamental, true),
    keyword("signed", Keyword::Fundamental, true),
    keyword("unsigned", Keyword::Fundamental, true),
    keyword("void", Keyword::Fundamental, true),
    keyword("wchar_t", Keyword::Fundamental, true),
    // GNU's 128-bit integer and C99's complex types.
    keyword("__int128", Keyword::Fundamental, true),
    keyword("_Complex", Keyword::Fundamental, true),
    keyword("const", Keyword::Const, true),
    keyword("volatile", Keyword::Volatile, true),
    keyword("device", Keyword::AddressSpace, true),
    keyword("threadgroup", Keyword::AddressSpace, true),
    keyword("constant", Keyword::AddressSpace, true),
    keyword("thread", Keyword::AddressSpace, true),
};

// The type flag of a gpu address-space word: 0x20 thread, 0x40 threadgroup, 0x80 constant, none for
// `device`.
uint8_t addressSpaceFlag(const cstr& word) noexcept {
    if (word == "thread") return 0x20;
    if (word == "threadgroup") return 0x40;
    if (word == "constant") return 0x80;
    return 0;
}

// A word of the other group gives None here, which lets the two lookups share one table.
Keyword lookup(const cuint128& hash, bool secondGroup) noexcept {
    for (const KeywordEntry& e : keywords)
        if (e.hash == hash && e.secondGroup == secondGroup) return e.keyword;
    return Keyword::None;
}

// Prefix codes of the keyword operators.
constexpr OperatorCode::Code prefixCode(Keyword k) noexcept {
    switch (k) {
    case Keyword::CoAwait: return OperatorCode::CoAwait;
    case Keyword::CoYield: return OperatorCode::CoYield;
    case Keyword::Template: return OperatorCode::Template;
    case Keyword::Typename: return OperatorCode::Typename;
    case Keyword::Forge: return OperatorCode::Forge;
    case Keyword::Sizeof: return OperatorCode::Sizeof;
    // wordKeyword_ asks only for the six words above; the other keywords build their items without
    // this function.
    default: return OperatorCode::Operand;
    }
}

} // namespace

// Like the other operand steps, returns true once the expression has its result and false when
// reading goes on. A number where an operator is expected does not belong to the current element,
// so that case is left to endElement_.
bool KXParser_::digits_(ExprCall& call, Expr* state) {
    if (operatorExpected(state)) return endElement_(call);
    // `0p` is a spelling of the null pointer and has to be caught before number() takes the zero.
    // KVON text has no such form.
    if (!kvonMode && peek() == '0' && at(pos_ + 1) == 'p') {
        token(numberToken, 2);
        pushItem(cvar(cvar::csym("nullptr")));
        return false;
    }
    pushItem(number(pos_));
    return false;
}

// Reads the digits at the position into one token that starts empty and grows with each digit.
// With no digit it returns 0, so the callers check for one first.
uint64_t KXParser_::digitRun_(const char* overflowMessage) {
    token(numberToken, 0);
    uint64_t n = 0;
    while (detail::asciiIsDigit(peek())) {
        const uint64_t d = uint64_t(peek() - '0');
        // Tested before multiplying, so the product cannot wrap. With n = 1844674407370955161 a
        // next digit of 5 gives exactly UINT64_MAX and passes, while a 6 lowers the bound to
        // 1844674407370955160 and fails.
        if (n > (UINT64_MAX - d) / 10) error(overflowMessage);
        n = n * 10 + d;
        extendToken(1);
    }
    return n;
}

// A suffix touching the text turns it into a hash call: `"key"#` gives cHash("key") and `"key"2#`
// gives cHash("key", 2). Digits without a following "#" are an error. Environment expansion comes
// first, so the hash is taken over the expanded text.
void KXParser_::pushText_(cstr&& text) {
    if (extendedKvon) detail::expandEnvironment(text);
    if (detail::asciiIsDigit(peek())) {
        const uint64_t n = digitRun_("invalid hash arity");
        expect('#');
        pushItem(cvar(cvar::cfunc("Call", cvar::cfunc("cHash", std::move(text), int64_t(n)))));
    } else if (peek() == '#') {
        step();
        pushItem(cvar(cvar::cfunc("Call", cvar::cfunc("cHash", std::move(text)))));
    } else {
        pushItem(cvar(std::move(text)));
    }
}

// Tries the readings in a fixed order: a KVON string, a continuation of the string before it, the
// end of the element, the special literal forms, then a plain or triple-quoted text with its
// interpolation or hash suffix.
bool KXParser_::doubleQuote_(ExprCall& call, Expr* state) {
    if (kvonMode) {
        if (operatorExpected(state)) {
            closeElement_();
            return false;
        }
        cstr text = kvonString('"');
        if (extendedKvon) detail::expandEnvironment(text);
        pushItem(cvar(std::move(text)));
        return false;
    }
    const bool inMap = inMapState();
    // Adjacent literals join the string before them.
    if (!inMap && !state->items.empty() && state->items.back().t_ == cvar::String) {
        token(stringToken, 1);
        CVector<uint32_t> lines;
        cstr text = quotedText(&lines);
        if (!hasInterpolates(text)) {
            *state->items.back().s_ += text;
            return false;
        }
        cvar::vector_t items = interpolate(text, lines);
        // Interpolation can still come down to one plain string, which is then joined like any
        // other: `"ab" "cd"` leaves the single item "abcd".
        if (items.size() == 1 && items[0].isString()) {
            *state->items.back().s_ += static_cast<const cstr&>(items[0]);
            return false;
        }
        // The Add links the earlier string to the first interpolated item; the items themselves
        // are pushed just as interpolate returned them.
        pushItem(Add.value());
        for (cvar& item : items)
            pushItem(std::move(item));
        return false;
    }
    // Has to stand after the join above: a finished string is a complete operand, so testing this
    // first would split adjacent literals into separate elements.
    if (operatorExpected(state)) {
        closeElement_();
        return false;
    }
    if (!inMap) {
        cvar literal;
        bool interpolated = false;
        if (quotedLiteral(literal, false, &interpolated)) {
            pushItem(std::move(literal));
            // A "{" directly after an interpolated text is not part of the expression, so the
            // expression finishes and leaves the brace unread.
            if (interpolated && peek() == '{') return finish_(call);
            return false;
        }
    }
    token(stringToken, 1);
    CVector<uint32_t> lines;
    cstr text;
    // The opening quote is already consumed, so two more make a triple quote. The empty text `""`
    // has just one left and goes to quotedText.
    if (peek() == '"' && at(pos_ + 1) == '"') {
        extendToken(2);
        text = tripleQuotedText(lines);
    } else {
        text = quotedText(&lines);
    }
    // Interpolated text bypasses pushText_ and therefore takes no hash suffix.
    if (hasInterpolates(text)) {
        for (cvar& item : interpolate(text, lines))
            pushItem(std::move(item));
        if (peek() == '{') return finish_(call);
        return false;
    }
    pushText_(std::move(text));
    return false;
}

bool KXParser_::singleQuote_(ExprCall& call, Expr* state) {
    (void)call;
    if (operatorExpected(state)) {
        closeElement_();
        return false;
    }
    if (kvonMode) {
        cstr text = kvonString('\'');
        if (extendedKvon) detail::expandEnvironment(text);
        pushItem(cvar(std::move(text)));
        return false;
    }
    const bool inMap = inMapState();
    if (!inMap) {
        cvar literal;
        if (quotedLiteral(literal, false, nullptr)) {
            pushItem(std::move(literal));
            return false;
        }
    }
    token(characterToken, 1);
    cstr text = singleQuotedText();
    // Inside a map single quotes are another way to write a text; elsewhere they make a Char node.
    if (inMap) {
        if (extendedKvon) detail::expandEnvironment(text);
        pushItem(cvar(std::move(text)));
    } else {
        pushItem(cvar(cvar::cfunc("Char", std::move(text))));
    }
    return false;
}

// Maps the short variables to symbols: `$` to `__`, `$3` to `__3`, `$e` to `__e`, while `$v` and
// `$k` become the members `second` and `first` of `__`. The digits pass through a number, so `$03`
// is the same variable as `$3`.
bool KXParser_::dollar_(ExprCall& call, Expr* state) {
    if (operatorExpected(state)) return endElement_(call);
    if (pos_ + 1 >= size_) error("unexpected EOF");
    step();
    const unsigned char c = peek();
    if (detail::asciiIsDigit(c)) {
        const uint64_t n = digitRun_("invalid $ variable");
        pushItem(cvar(cvar::csym(cstr("__") + std::to_string(n))));
    } else if (c == 'v' || c == 'k') {
        step();
        pushItem(cvar(cvar::cfunc("Dot", cvar::csym("__"), cvar::csym(c == 'v' ? "second" : "first"))));
    } else if (c == 'e') {
        step();
        pushItem(cvar(cvar::csym("__e")));
    } else {
        pushItem(cvar(cvar::csym("__")));
    }
    return false;
}

bool KXParser_::kvonWord_(ExprCall& call, Expr* state) {
    if (operatorExpected(state)) return endElement_(call);
    const uint64_t start = pos_;
    token(call.typeMode ? typeWordToken : wordToken, 1);
    while (isNameByte(peek()) || peek() == '#')
        extendToken(1);
    // Kept as an index, since skip() below may run before the token is marked and a reference
    // would not survive growth of the vector.
    const size_t wordToken_ = tokens_.size() - 1;
    cstr word = textSince(start);
    // Only at top level may blanks or comments stand between the word and its "(".
    if (topLevel()) skip();
    if (peek() == '(') {
        // Replaces the kind in the low byte and keeps the offset above it: the word turned out to
        // name a call.
        tokens_[wordToken_].word = (tokens_[wordToken_].word & ~uint32_t(0xFF)) | callNameToken;
        step();
        // The call state holds the name, and the state pushed on top of it reads the first
        // argument.
        CallState* callState = push<5>();
        callState->name = std::move(word);
        push<1>();
        return false;
    }
    pushItem(wordValue(std::move(word)));
    return false;
}

void KXParser_::namedCall_(cstr&& name, bool mapLookahead) {
    // Must be asked while the position is still on the "(", because isMap starts at the byte after
    // it. `f(a=1)` has named arguments, `f(a==1)` a positional comparison.
    const bool named = mapLookahead && isMap(true);
    if (!tokens_.empty()) tokens_.back().word = (tokens_.back().word & ~uint32_t(0xFF)) | callNameToken;
    step();
    CallState* callState = push<5>();
    callState->name = std::move(name);
    if (named)
        push<3>();
    else
        push<1>();
}

// `T#` is short for `const T&`: the symbol gets a reference modifier and the const qualifier. The
// type is complete at that point, so it is reduced at once and true ends the expression.
bool KXParser_::referenceType_(ExprCall& call, Expr* state, cvar&& symbol) {
    extendToken(1);
    pushItem(std::move(symbol));
    addTypeModifier(state, '&');
    setModifierField(state, ModQualifier, 1);
    call.result = reduceType(state);
    return true;
}

// Runs the word through a chain of steps. A step that deals with it returns the answer for the
// caller, and nullopt hands it to the next step. The order carries meaning: keywords such as
// `sizeof` must be known before the call test, and qualifiers such as `int` come after it. What no
// step claims is pushed as a plain name.
bool KXParser_::word_(ExprCall& call, Expr* state) {
    if (kvonMode) return kvonWord_(call, state);
    WordRead w{pos_, inMapState(), afterMemberName(state), cstr(), 0, 0, false};
    if (const std::optional<bool> done = wordBeforeName_(call, state, w)) return *done;
    if (const std::optional<bool> done = wordName_(call, state, w)) return *done;
    if (!w.memberName)
        if (const std::optional<bool> done = wordKeyword_(call, w)) return *done;
    if (const std::optional<bool> done = wordCall_(call, state, w)) return *done;
    if (!w.inMap)
        if (const std::optional<bool> done = wordQualifier_(call, state, w)) return *done;
    cvar value;
    // A leading backquote is dropped and the rest becomes the symbol inside a VSym node.
    if (w.name[0] == '`')
        value = cvar(cvar::cfunc("VSym", cvar::csym(w.name.substr(1))));
    else if (w.inMap)
        value = wordValue(std::move(w.name));
    else
        value = cvar(cvar::csym(std::move(w.name)));
    // The line was noted before the name was read, so the node points to where the word begins
    // even if reading moved on to another line.
    stampNode(value, w.line);
    pushItem(std::move(value));
    return false;
}

// Goes through the saved index because further tokens may have been added since the name's own.
void KXParser_::markWordKeyword_(const WordRead& w) {
    tokens_[w.nameToken].word = (tokens_[w.nameToken].word & ~uint32_t(0xFF)) | keywordToken;
}

std::optional<bool> KXParser_::wordBeforeName_(ExprCall& call, Expr* state, const WordRead& w) {
    // Only a look at the word: nothing is consumed until a step accepts it, and wordName_ reads it
    // again from the same start.
    const cstr word = text(w.start, identifierEnd(w.start));
    // Has to precede the operatorExpected test below, which would end the element at a word that
    // is itself an operator.
    if (!w.inMap && !w.memberName && operatorWord_(word, w.start)) return false;
    if (castWord_(call, w.start)) return false;
    // GNU `__extension__` before an operand changes nothing of it.
    if (!w.memberName && word == "__extension__" && !operatorExpected(state)) {
        token(keywordToken, word.size());
        return false;
    }
    // A comprehension needs exactly one item before it and a blank after `for` or `for|`.
    // Otherwise the word continues through the checks below.
    if (word == "for" && state->items.size() == 1) {
        const unsigned char next = at(w.start + 3);
        if (isBlank(next)) return comprehension_(call, state, w.start, false);
        if (next == '|' && isBlank(at(w.start + 4))) return comprehension_(call, state, w.start, true);
    }
    // Directly after the item that follows a cast operator another word does not end the element,
    // so the right side of a cast can run to several words.
    const bool castOperand =
        state->items.size() >= 2 &&
        OperatorDescriptor::codeOf(state->items[state->items.size() - 2]) == OperatorCode::Cast;
    if (operatorExpected(state) && !castOperand) {
        // Inside brackets `T const` qualifies the element read so far instead of ending it, as the
        // finish does at top level.
        if (!topLevel() && !w.inMap && !w.memberName &&
            (word == "const" || word == "volatile" || word == "__restrict" || word == "__restrict__")) {
            qualifyElement_(state);
            return false;
        }
        return endElement_(call);
    }
    // A literal with a prefix, such as `R"(x)"` or `L'a'`, starts like a name and must be tried
    // before the name is read.
    if (!w.inMap && !w.memberName) {
        cvar literal;
        bool interpolated = false;
        if (quotedLiteral(literal, false, &interpolated)) {
            pushItem(std::move(literal));
            if (interpolated && peek() == '{') return finish_(call);
            return false;
        }
    }
    return std::nullopt;
}

// Folds what was read of the element into one type node and puts it back as the sole item, with
// the qualifiers that follow applied. In `[T const]` the item T is replaced by the qualified T. An
// element that does not reduce to one operand is an error.
void KXParser_::qualifyElement_(Expr* state) {
    uint8_t flags = 0;
    cstr modifiers;
    takeModifiers_(state, flags, modifiers);
    reduce_(state->items);
    if (state->items.size() != 1 || isOperatorItem(state->items[0])) error("parse error");
    cvar type = typeNode(std::move(state->items[0]), flags, modifiers, modifierField(state, ModVolatile));
    // The modifiers are now part of the node; left on the state they would be applied a second
    // time when the element finishes.
    state->modifiers = 0;
    state->items[0] = typeQualifiers(std::move(type));
}

std::optional<bool> KXParser_::wordName_(ExprCall& call, Expr* state, WordRead& w) {
    w.line = line_;
    token(call.typeMode ? typeWordToken : wordToken, 0);
    // Saved because later steps may change this token's kind once they know what the word is.
    w.nameToken = tokens_.size() - 1;
    extendToken(1);
    w.name = this->name<true>(w.start, call.typeMode);

    if (!w.inMap && endsWith(w.name, "::template")) {
        // The name has swallowed the 10 characters of `::template`. It is split again, so that
        // `a::template` becomes the operand `a`, a Scope operator and a Template prefix awaiting
        // the member; with nothing in front, the operand is `::`.
        cstr qualifier = w.name.substr(0, w.name.size() - 10);
        pushItem(cvar(cvar::csym(qualifier.empty() ? cstr("::") : std::move(qualifier))));
        pushItem(OperatorDescriptor{cvar::None, OperatorDescriptor::Binary, OperatorCode::Scope, 0}.value());
        pushItem(
            OperatorDescriptor{cvar::None, OperatorDescriptor::Prefix, OperatorCode::Template, 0}.value());
        return false;
    }
    // In a type a single ":" ends the expression and stays unread, while "::" continues a
    // qualified name.
    if (call.typeMode && peek() == ':' && at(pos_ + 1) != ':') {
        pushItem(cvar(cvar::csym(std::move(w.name))));
        return finish_(call);
    }
    // `::` opens a global name unless an operand (a template-id, `decltype(e)`) stands before it.
    if (!state->items.empty() && OperatorDescriptor::codeOf(state->items.back()) == OperatorCode::Scope &&
        (state->items.size() == 1 || isOperatorItem(state->items[state->items.size() - 2]))) {
        // Folds the operator into the name, so `::f` and the right side of `a + ::f` are one
        // symbol `::f`. In `decltype(e)::f` the Scope stays a binary operator.
        state->items.pop_back();
        w.name = "::" + w.name;
    }
    if (!w.inMap && (w.name == "operator" || endsWith(w.name, "::operator")))
        return operatorFunctionName_(call, w);
    return std::nullopt;
}

// Reads conversion function names: `operator bool` gives ConversionName(bool), and `A::operator
// bool` puts that under a Scope with `A`. If no type name follows, nullopt lets the word continue
// as an ordinary name.
std::optional<bool> KXParser_::operatorFunctionName_(ExprCall& call, WordRead& w) {
    uint64_t p = pos_;
    while (isBlank(at(p)))
        ++p;
    // A conversion type may be written from the global scope: `operator ::T`.
    const bool globalType = at(p) == ':' && at(p + 1) == ':' && nameStartAt(p + 2);
    if (call.typeMode && globalType) {
        // A declaration head ends at the word; the declaration reads the conversion type.
        pushItem(cvar(cvar::csym(std::move(w.name))));
        return finish_(call);
    }
    if (call.typeMode || !(nameStartAt(p) || globalType)) return std::nullopt;
    pos_ = uint32_t(p);
    // Conversion types are read by the host type reader in both instances.
    saveStates();
    cvar type = typeId<false>(false, true, false);
    restoreStates();
    cvar conversion(cvar::cfunc("ConversionName", std::move(type)));
    // Cutting the 10 characters of `::operator` leaves the qualifier: `A::operator` gives `A`.
    if (w.name != "operator")
        conversion = cvar(
            cvar::cfunc("Scope", cvar::csym(w.name.substr(0, w.name.size() - 10)), std::move(conversion)));
    stampNode(conversion, w.line);
    pushItem(std::move(conversion));
    return false;
}

std::optional<bool> KXParser_::wordKeyword_(ExprCall& call, WordRead& w) {
    const cvar::csym symbol(w.name);
    const Keyword k = lookup(symbol.hash, false);
    // Marked before the switch, so that a keyword is marked even where its case leaves the reading
    // to later steps, as `class` does inside a map.
    if (k != Keyword::None) markWordKeyword_(w);
    const auto pushNode = [&](cvar&& node) {
        stampNode(node, w.line);
        pushItem(std::move(node));
        return false;
    };
    switch (k) {
    case Keyword::CoAwait:
    case Keyword::CoYield:
    case Keyword::Template:
    case Keyword::Typename:
    case Keyword::Forge:
        pushItem(OperatorDescriptor{cvar::None, OperatorDescriptor::Prefix, prefixCode(k), 0}.value());
        return false;
    case Keyword::Delete: pushItem(deleteOperator(false)); return false;
    case Keyword::Sizeof: {
        if (peek() == '.' && at(pos_ + 1) == '.' && at(pos_ + 2) == '.') {
            extendToken(3);
            w.name += "...";
            w.callName = true;
            break;
        }
        // The look-ahead leaves the position alone: `sizeof (x)` is read as a call by wordCall_,
        // while `sizeof x` becomes a prefix operator on the operand that follows.
        uint64_t p = pos_;
        while (isBlank(at(p)))
            ++p;
        if (at(p) == '(') {
            w.callName = true;
            break;
        }
        pushItem(OperatorDescriptor{cvar::None, OperatorDescriptor::Prefix, prefixCode(k), 0}.value());
        return false;
    }
    // The flag keeps wordCall_ from ending a type at the "(", so that `decltype(e)` inside a type
    // is read together with its argument.
    case Keyword::CallName: w.callName = true; break;
    case Keyword::New: {
        // newExpr starts readings of its own, so the states of this expression are set aside. They
        // must be back before the node is pushed, since pushItem adds to the current state.
        saveStates();
        cvar allocation = call.gpu ? newExpr<true>(false) : newExpr<false>(false);
        restoreStates();
        return pushNode(std::move(allocation));
    }
    case Keyword::Requires: {
        saveStates();
        cvar requirements = requiresDef();
        restoreStates();
        return pushNode(std::move(requirements));
    }
    case Keyword::ClassKey:
        if (!w.inMap) {
            saveStates();
            cvar type = call.gpu ? typeId<true>(false, true, false) : typeId<false>(false, true, false);
            restoreStates();
            return pushNode(elaboratedType(std::move(type), w.name));
        }
        break;
    default: break;
    }
    return std::nullopt;
}

std::optional<bool> KXParser_::wordCall_(ExprCall& call, Expr* state, WordRead& w) {
    {
        uint64_t p = pos_;
        while (isBlank(at(p)))
            ++p;
        // Blanks are passed over only when a "(" follows; otherwise they stay for the next step to
        // see.
        if (at(p) == '(') pos_ = uint32_t(p);
    }
    // In a type, or with commaOperator set, `T#` is the reference shorthand. Elsewhere `m#` reads
    // the entry that map literals store under the key "#".
    if (peek() == '#') {
        if (call.typeMode || call.commaOperator) return referenceType_(call, state, cvar(cvar::csym(w.name)));
        step();
        pushItem(cvar(cvar::cfunc("Get", cvar::csym(std::move(w.name)), "#")));
        return false;
    }
    if (peek() == '(') {
        // In `void (*)(int)` the parenthesis opens an abstract declarator, not a call, so just the
        // name is pushed and the "(" is left for the type reading.
        if (!w.inMap && (!topLevel() || !call.declarationHead) && abstractDeclarator()) {
            pushItem(cvar(cvar::csym(std::move(w.name))));
            return false;
        }
        // At the top level of a type or constraint the "(" belongs to what follows, such as a
        // parameter list, so the expression ends before it.
        if (!w.callName && (call.typeMode || call.constraint) && topLevel()) {
            pushItem(cvar(cvar::csym(std::move(w.name))));
            return finish_(call);
        }
        namedCall_(std::move(w.name), true);
        return false;
    }
    // Stops a member name here, before wordQualifier_ could take a member called `int` or `const`
    // for a keyword.
    if (!w.inMap && w.memberName) {
        pushItem(cvar(cvar::csym(std::move(w.name))));
        return false;
    }
    return std::nullopt;
}

std::optional<bool> KXParser_::wordQualifier_(ExprCall& call, Expr* state, WordRead& w) {
    const cvar::csym symbol(w.name);
    switch (lookup(symbol.hash, true)) {
    case Keyword::SymbolWord:
        markWordKeyword_(w);
        pushItem(cvar(cvar::csym(std::move(w.name))));
        return false;
    case Keyword::AddressSpace:
        // Gpu code: a qualifier of the type being read (`device` leaves no trace); host code: a name.
        if (!call.gpu) break;
        markWordKeyword_(w);
        // A later address space replaces an earlier one; the `unsigned` bit stays.
        if (const uint8_t space = addressSpaceFlag(w.name)) {
            // Masking keeps just the unsigned bit of the old value: after `thread` (0x20),
            // `constant` leaves 0x80 and not 0xA0.
            setModifierField(state, ModPresent, 1);
            setModifierField(state, ModAddressSpace,
                             uint8_t((modifierField(state, ModAddressSpace) & unsignedFlag) | space));
        }
        return false;
    case Keyword::True:
    case Keyword::False:
        markWordKeyword_(w);
        pushItem(cvar(w.name == "true"));
        return false;
    case Keyword::Fundamental: {
        markWordKeyword_(w);
        cvar type(cvar::csym(fundamental(std::move(w.name), state)));
        stampNode(type, w.line);
        pushItem(std::move(type));
        return false;
    }
    // Qualifiers push no item and only set fields on the state, so in `const T` the name still
    // arrives where an operand is expected.
    case Keyword::Const:
        markWordKeyword_(w);
        setModifierField(state, ModPresent, 1);
        setModifierField(state, ModQualifier, 1);
        return false;
    case Keyword::Volatile:
        markWordKeyword_(w);
        setModifierField(state, ModPresent, 1);
        setModifierField(state, ModVolatile, 1);
        return false;
    default: break;
    }
    return std::nullopt;
}

// Turns `.name` into the symbol made of "c" and the capitalized name, so `.vector` reads as
// `cVector`, and then handles "#" and "(" much as wordCall_ does.
bool KXParser_::dotName_(ExprCall& call, Expr* state) {
    // Before any item, and above a state of kind 9, the dot may open a designated initializer such
    // as `.x = 1`. A none result means it does not, and the same dot is then read as a name.
    if (!kvonMode && state->items.empty() && belowTop() && belowTop()->kind == 9) {
        cvar designator = call.gpu ? designatedInitializer<true>() : designatedInitializer<false>();
        if (!designator.isNone()) {
            pushItem(std::move(designator));
            return false;
        }
    }
    token(call.typeMode ? typeWordToken : wordToken, 1);
    const uint64_t nameStart = pos_;
    if (!nameStartAt(pos_)) error("expected name");
    extendToken(1);
    const cstr name = this->name<true>(nameStart, call.typeMode);
    cstr rewritten(1, 'c');
    rewritten += cCapitalize(name);
    {
        uint64_t p = pos_;
        while (isBlank(at(p)))
            ++p;
        if (at(p) == '(') pos_ = uint32_t(p);
    }
    if (peek() == '#' && (call.typeMode || call.commaOperator))
        return referenceType_(call, state, cvar(cvar::csym(std::move(rewritten))));
    if (peek() == '(') {
        if (call.typeMode && topLevel()) {
            pushItem(cvar(cvar::csym(std::move(rewritten))));
            return finish_(call);
        }
        namedCall_(std::move(rewritten), true);
        return false;
    }
    pushItem(cvar(cvar::csym(std::move(rewritten))));
    return false;
}

// The byte before decides the meaning: `A::~A` in a type gives the symbol `~A`, `p->~T` a
// DestructorName node, and anywhere else an operand is expected it is the bit complement. The
// destructor forms must be tested first, since an operand is expected after those operators too.
bool KXParser_::tilde_(ExprCall& call, Expr* state) {
    if (!kvonMode && !inMapState() && !state->items.empty()) {
        const uint16_t last = OperatorDescriptor::codeOf(state->items.back());
        if (call.typeMode && last == OperatorCode::Scope) {
            token(operatorToken, 1);
            while (isBlank(peek()))
                ++pos_;
            const cstr name = this->name<false>(false);
            pushItem(cvar(cvar::csym("~" + name)));
            return false;
        }
        if (last == OperatorCode::Dot || last == OperatorCode::Arrow) {
            // Noted before the type is read, which may continue onto later lines.
            const uint64_t line = line_;
            token(operatorToken, 1);
            // Destructor names are read by the host type reader in both instances.
            saveStates();
            cvar type = typeId<false>(false, true, false);
            restoreStates();
            cvar destructor(cvar::cfunc("DestructorName", std::move(type)));
            stampNode(destructor, line);
            pushItem(std::move(destructor));
            return false;
        }
    }
    if (operandExpected(state)) {
        pushOperator(OperatorCode::BitComplement, OperatorDescriptor::Prefix, 1);
        return false;
    }
    return endElement_(call);
}

} // namespace vx
