// Lambda expressions: the look-ahead that tells a lambda introducer from a subscript or a list, and
// the lambda itself with its captures, template head, parameters, specifiers and body. A lambda
// without a parameter list takes the implicit parameter `__`; `[captures]: statement` is the colon
// form, whose body is that one statement.
#include "kx/KXParser_.h"

#include <string_view>

#include "kx/func/LambdaNesting.h"

namespace vx {

namespace {

// Words that mark a lambda when they follow the closing `]` directly. Besides the specifier words
// this holds `noexcept` and `requires`, which are parsed in steps of their own.
constexpr std::string_view introducerWords[] = {"mutable", "constexpr", "consteval",
                                                "static",  "noexcept",  "requires"};
constexpr std::string_view specifierWords[] = {"mutable", "static", "constexpr", "consteval"};

// An empty word matches nothing in either list, so callers may pass the result of a failed
// identifier scan.
bool isWordIn(std::string_view word, const auto& words) {
    for (std::string_view w : words)
        if (w == word) return true;
    return false;
}

cvar symbolValue(std::string_view text) {
    return cvar(cvar::csym(cstr(text.data(), text.size())));
}

} // namespace

// Builds the parameter as a "Var" whose type is `auto` with "&".
cvar KXParser_::implicitParameter(cvar name) {
    return cvar(
        cvar::cfunc("Var", std::move(name),
                    cvar(cvar::cfunc("Type", cvar(cvar::csym("auto")), cvar(int64_t(0)), cvar("&")))));
}

// Starts just after the `[`, finds its matching `]` and decides by what follows. It works on a
// local position, so the parser's own cursor does not move.
bool KXParser_::isLambda() const {
    CVector<char> closers;
    closers.push_back(']');
    const uint64_t start = pos_;
    uint64_t q = pos_;
    while (q < size_) {
        const uint64_t next = literalSpaceEnd(q);
        if (next != q) {
            q = next;
            continue;
        }
        const unsigned char c = at(q);
        // A quote between two alphanumeric characters is a digit separator, as in `1'000`. It must
        // be passed before the quoted-token test, which could take it for the start of a literal.
        if (c == '\'' && q != start && detail::asciiIsAlnum(at(q - 1)) && detail::asciiIsAlnum(at(q + 1))) {
            ++q;
            continue;
        }
        // Brackets inside a quoted token must not count, as in `["]"]`.
        if (const uint64_t end = quotedToken(q).end; end != 0) {
            q = end;
            continue;
        }
        ++q;
        if (c == '(' || c == '{' || c == '[') {
            closers.push_back(c == '(' ? ')' : c == '{' ? '}' : ']');
        } else if (c == ')' || c == ']' || c == '}') {
            // The stack cannot be empty here, since the loop ends as soon as the first `]` is
            // matched.
            if (char(c) != closers.back()) return false;
            closers.pop_back();
            if (closers.empty()) break;
        }
    }
    // The text ended before the introducer was closed.
    if (!closers.empty()) return false;
    while (q < size_ && isSpace(at(q)))
        ++q;
    const unsigned char c = at(q);
    // These can open a parameter list, a body, an attribute list, a template head or the colon
    // form.
    if (q < size_ && (c == '(' || c == '{' || c == '[' || c == '<' || c == ':')) return true;
    if (c == '-' && at(q + 1) == '>') return true;
    const uint64_t end = identifierEnd(q);
    return isWordIn(std::string_view(text_ + q, end - q), introducerWords);
}

// Called just after the `[`. The captures become argument 2; a lone `&` first makes argument 1 true.
cvar::cfunc KXParser_::lambdaDef() {
    // Lives until the function returns, so lambdas inside the captures, parameters or body count
    // as nested in this one.
    const detail::LambdaNesting nesting(*this);
    // A lambda written inside a C++ token range has no implicit parameter.
    const bool cppRange = pos_ > 0 && insideMarkedRange(text_, pos_ - 1);
    bool byReference = false;
    cvar::vector_t captures = lambdaCaptures_(byReference);
    FlagSet specifiers;
    cvar templateParameters = lambdaTemplateHead_(specifiers);

    // The specifiers are left out when empty, so the body is argument 5 or 6 and is reliably found
    // only as the last one. The captures and specifiers are moved out, so this may run once per
    // lambda.
    const auto lambda = [&](cvar::vector_t&& parameters, cvar&& returnType, cvar::cfunc&& body) {
        cvar::vector_t args;
        args.push_back(cvar(byReference));
        args.push_back(cvar(std::move(captures)));
        args.push_back(cvar(std::move(parameters)));
        args.push_back(std::move(returnType));
        args.push_back(std::move(templateParameters));
        if (!specifiers.empty()) args.push_back(cvar(std::move(specifiers)));
        args.push_back(cvar(std::move(body)));
        return cvar::cfunc("Lambda", std::move(args));
    };

    cvar::vector_t parameters;
    if (accept('(')) {
        parameters = funcParams<HostFunction>();
    } else if (!cppRange) {
        cvar parameter = implicitParameter(cvar(cvar::csym("__")));
        stampItem(parameter, line_);
        parameters.push_back(std::move(parameter));
        // The colon form exists only without a written parameter list. It returns before the
        // specifier and return type steps.
        if (accept(':')) {
            cvar::cfunc body = scope<HostBlock>();
            return lambda(std::move(parameters), cvar(), std::move(body));
        }
    }

    // From here the order is fixed: specifiers, return type, requires clause, body. Each step
    // leaves the cursor past the space after it, because the keyword tests do not skip any.
    skip();
    lambdaSpecifiers_(specifiers);
    cvar returnType;
    if (accept(operatorToken, "->")) {
        returnType = typeId<false>(false, true, false);
        skip();
    }
    if (functionKeyword("requires")) {
        cvar constraint = constraintExpr();
        specifiers.insert(cvar(cvar::cfunc("RequiresClause", std::move(constraint))));
        skip();
    }
    cvar::cfunc body = scope<HostFunction>();
    return lambda(std::move(parameters), std::move(returnType), std::move(body));
}

// Reads up to and including the `]`. `[&, x]` sets byReference and lists x, while `[=, x]` lists
// "=" and x.
cvar::vector_t KXParser_::lambdaCaptures_(bool& byReference) {
    cvar::vector_t captures;
    skip();
    if (accept(']')) return captures;
    for (bool first = true;; first = false) {
        skip();
        // Taken before the capture is read, since its initializer may run on to later lines.
        const uint64_t line = line_;
        const bool reference = accept('&');
        skip();
        // A default capture can only be the first entry. Looking at the next character separates
        // `[&]` and `[&, x]` from `[&x]`.
        if (first && reference && (peek() == ']' || peek() == ',')) {
            byReference = true;
        } else if (first && !reference && accept('=')) {
            captures.push_back(cvar(cvar::csym("=")));
        } else {
            cvar capture = lambdaCapture_(reference);
            stampItem(capture, line);
            captures.push_back(std::move(capture));
        }
        skip();
        if (accept(']')) break;
        expect(',');
    }
    return captures;
}

// The caller has already consumed a leading `&`. A capture with an initializer becomes a node
// named for its form, and one without becomes a plain symbol.
cvar KXParser_::lambdaCapture_(bool reference) {
    const bool leadingEllipsis = accept(operatorToken, "...");
    skip();
    const bool star = accept('*');
    skip();
    token(wordToken, 0);
    const cstr name = this->name<false>(true);
    const bool isThis = name == "this";
    // A star is valid only in exactly `*this`, so `*x` and `&*this` are refused.
    if (star && (!isThis || reference || leadingEllipsis)) error("expected *this capture");
    if (reference && isThis) error("invalid reference capture of this");
    skip();
    const bool trailingEllipsis = accept(operatorToken, "...");
    skip();
    const char* head = nullptr;
    cvar initializer;
    if (accept('=')) {
        head = "CaptureSet";
        initializer = expr<false>(false, false, false, false, false, false, false);
    } else if (peek() == '{') {
        // The brace is only peeked at, so the expression parser reads the whole braced list. The
        // `=` and `(` forms consume their opening character first.
        head = "CaptureInit";
        initializer = expr<false>(false, false, false, false, false, false, false);
    } else if (accept('(')) {
        head = "CaptureArgs";
        initializer = cvar(funcArgs());
    }
    // The ellipsis changes sides with the form: `...xs = e` with an initializer, `xs...` without.
    if (head) {
        if (isThis) error("this cannot have a capture initializer");
        if (trailingEllipsis) error("an init-capture ellipsis must precede its name");
        FlagSet flags;
        if (reference) flags.insert(cvar(cvar::csym("reference")));
        if (leadingEllipsis) flags.insert(cvar(cvar::csym("pack")));
        return cvar(
            cvar::cfunc(head, cvar(cvar::csym(name)), cvar(std::move(flags)), std::move(initializer)));
    }
    if (leadingEllipsis) error("a simple-capture ellipsis must follow its name");
    if (trailingEllipsis && isThis) error("this cannot be a capture pack");
    // The prefix is part of the symbol's name: `&x` gives "&x" and `*this` gives "*this". A pack
    // such as `&xs...` becomes "Expand" around "&xs".
    cvar symbol(cvar::csym(cstr(reference ? "&" : star ? "*" : "") + name));
    return trailingEllipsis ? cvar(cvar::cfunc("Expand", std::move(symbol))) : std::move(symbol);
}

// The result stays null without a `<`, which tells a plain lambda from a templated one.
cvar KXParser_::lambdaTemplateHead_(FlagSet& specifiers) {
    cvar templateParameters;
    skip();
    if (peek() == '<') {
        cvar requiresClause;
        templateParameters = templateDef(requiresClause);
        if (templateParameters.asVector().empty()) error("a lambda template parameter list cannot be empty");
        // Kept under its own name, because a second requires clause may follow the parameters and
        // is stored as "RequiresClause".
        if (!requiresClause.isNull())
            specifiers.insert(cvar(cvar::cfunc("TemplateRequires", std::move(requiresClause))));
        skip();
    }
    if (peek() == '[' && at(pos_ + 1) == '[') {
        attributeFlags(specifiers, attributeSeq());
        skip();
    }
    return templateParameters;
}

// Takes the specifier words in any order but each once, then one noexcept, then one attribute
// list.
void KXParser_::lambdaSpecifiers_(FlagSet& specifiers) {
    for (;;) {
        const uint64_t end = identifierEnd(pos_);
        const std::string_view word(text_ + pos_, end - pos_);
        // The word is compared before it is consumed, so a `{`, `->` or `requires` is left for
        // lambdaDef.
        if (!isWordIn(word, specifierWords)) break;
        cvar symbol = symbolValue(word);
        if (specifiers.count(symbol)) error("duplicate lambda specifier: " + cstr(word.data(), word.size()));
        tokenTo(keywordToken, end);
        specifiers.insert(std::move(symbol));
        skip();
    }
    // Checked after the loop so that the order in which the two were written does not matter.
    if (specifiers.count(symbolValue("constexpr")) && specifiers.count(symbolValue("consteval")))
        error("constexpr and consteval cannot be combined");

    if (noexceptKeyword()) {
        skip();
        if (accept('(')) {
            cvar condition = expr<false>(false, false, false, false, false, false, false);
            specifiers.insert(cvar(cvar::cfunc("noexcept", std::move(condition))));
            skip();
            expect(')');
        } else {
            specifiers.insert(cvar(cvar::csym("noexcept")));
        }
        skip();
    }
    if (peek() == '[' && at(pos_ + 1) == '[') {
        specifiers.insert(cvar(cvar::cfunc("TypeAttributes", cvar(attributeSeq()))));
        skip();
    }
}

} // namespace vx
