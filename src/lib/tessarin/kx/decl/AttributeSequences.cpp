// Attribute-specifier sequences: `[[...]]` groups read into one flat vector of Attribute nodes, the
// arguments of assume, deprecated and nodiscard parsed as expressions, all others kept as text.
#include <vx/KXParser.h>

#include "kx/KXParser_.h"
#include "kx/expr/NestedParse.h"

namespace vx {

namespace {

// Attributes whose argument text is one expression.
bool parsedArguments(const cstr& name) {
    return name == "assume" || name == "deprecated" || name == "nodiscard";
}

// Tells whether the outermost node is an assignment or a comma expression. Besides `Set` and
// `Comma`, a head whose last two letters are `By` counts; the size test keeps `size() - 2` from
// wrapping on a one-letter head.
bool assignmentOrComma(const cvar& expression) {
    const cvar& v = expression.deref();
    if (v.t_ != cvar::Function) return false;
    const cstr& head = v.f_->name;
    return head == "Set" || head == "Comma" ||
           (head.size() >= 2 && head.compare(head.size() - 2, 2, "By") == 0);
}

} // namespace

// Returns the offset of the `)` that matches the one at `open`, not the offset after it.
// `expected` is a stack of the closers still owed: for `(a[1])` it goes `)`, `)]`, `)`, then
// empty, and the scan stops there.
uint64_t KXParser_::attributeArgumentsEnd_(uint64_t open) const {
    cstr expected(1, ')');
    uint64_t p = open + 1;
    for (;;) {
        p = literalSpaceEnd(p);
        if (p >= size_) error("unterminated attribute arguments");
        const unsigned char c = at(p);
        // A quote between two alphanumeric characters is a digit separator, as in `1'000`, and
        // must not open a character literal. The test on `p` keeps the look back inside the
        // arguments.
        if (c == '\'' && p > open + 1 && detail::asciiIsAlnum(at(p - 1)) && detail::asciiIsAlnum(at(p + 1))) {
            ++p;
            continue;
        }
        if (c == '"' || c == '\'' || nameStartAt(p)) {
            // A name start is tried too, since a literal may begin with a prefix. Literals are
            // jumped whole so that a bracket inside one, as in `(")")`, is not counted; an end of
            // 0 means no literal starts here.
            const QuotedScan scan = quotedToken(p);
            if (scan.end != 0) {
                p = scan.end;
                continue;
            }
        }
        if (c == '(' || c == '[' || c == '{') {
            expected += c == '(' ? ')' : c == '[' ? ']' : '}';
        } else if (c == ')' || c == ']' || c == '}') {
            // Closers must come in stack order: in `([)]` the `)` fails because `]` is on top.
            if (static_cast<unsigned char>(expected.back()) != c) error("unbalanced attribute arguments");
            expected.pop_back();
            if (expected.empty()) return p;
        }
        ++p;
    }
}

// Parses the argument text with a parser of its own, so this parser's position does not move. A
// failure inside is reported again through `error` of this parser, with the nested message
// appended.
cvar KXParser_::attributeExpression_(const cstr& arguments, uint64_t start, uint64_t firstLine) {
    cvar expression;
    {
        detail::CppTokenContext context(arguments, text_, start, 0);
        KXParser nested;
        nested.setFileId(fileId);
        nested.setLineComments(lineComments);
        try {
            expression = nested.parseExpr(arguments);
        } catch (const CParseError& e) {
            error(cstr("invalid attribute arguments: ") + e.what());
        }
    }
    // The nested parser saw only the argument text, so its line numbers have to be mapped to lines
    // counted from `firstLine`.
    remapLines_(expression, detail::nestedLines(arguments, firstLine));
    return expression;
}

// Reads as many `[[...]]` groups as follow each other and returns their nodes in source order; the
// result is empty when the text does not start with `[[`.
cvar::vector_t KXParser_::attributeSeq() {
    cvar::vector_t result;
    while (peek() == '[' && at(pos_ + 1) == '[') {
        token(operatorToken, 2);
        skip();
        // A using prefix: `using`, a namespace name and a single colon.
        cstr prefix;
        {
            // This looks ahead by offsets only, so nothing is consumed unless the whole prefix is
            // there. `[[using ns: a, b]]` yields `ns::a` and `ns::b`; in `[[using]]` no second
            // name follows, and `using` is read as an ordinary attribute name.
            const uint64_t firstEnd = identifierEnd(pos_);
            const uint64_t second = literalSpaceEnd(firstEnd);
            const uint64_t secondEnd = identifierEnd(second);
            const uint64_t colon = literalSpaceEnd(secondEnd);
            if (wordAt_(pos_, "using") && secondEnd > second && at(colon) == ':' && at(colon + 1) != ':') {
                token(keywordToken, 5);
                skip();
                prefix = attributeName();
                skip();
                expect(':');
                skip();
            }
        }
        for (;;) {
            // Stray commas are passed over, so empty elements as in `[[a,,b]]` are accepted.
            if (peek() == ',') {
                ++pos_;
                skip();
                continue;
            }
            if (peek() == ']') break;
            // Taken before the name is read, so the node gets the line where the attribute starts
            // even if its arguments run over several lines.
            const uint64_t line = line_;
            cstr name = attributeName();
            skip();
            if (size_ - pos_ >= 2 && peek() == ':' && at(pos_ + 1) == ':') {
                token(operatorToken, 2);
                if (!prefix.empty()) error("a using attribute cannot have a second namespace");
                skip();
                name += "::";
                name += attributeName();
                skip();
            } else if (!prefix.empty()) {
                name = prefix + "::" + name;
            }
            // Stays none without parentheses, which keeps `a` apart from `a()`, whose argument is
            // an empty text.
            cvar arguments = cvar::none();
            if (peek() == '(') {
                const uint64_t argumentLine = line_;
                const uint64_t open = pos_;
                const uint64_t close = attributeArgumentsEnd_(open);
                cstr argumentText = text(open + 1, close);
                // The whole group is passed before its text is parsed; `argumentLine` and `open`
                // were saved above because this moves both the line and the position.
                advanceTo(close + 1, false);
                skip();
                // The name already carries its namespace here, so `ns::assume` does not match and
                // its arguments stay text.
                if (parsedArguments(name)) {
                    cvar expression = attributeExpression_(argumentText, open + 1, argumentLine);
                    if (name == "assume" && assignmentOrComma(expression))
                        error(
                            "assume requires a conditional expression; parenthesize assignments and commas");
                    arguments = cvar(cvar::vector_t{std::move(expression)});
                } else {
                    arguments = cvar(std::move(argumentText));
                }
            }
            cvar node(cvar::cfunc("Attribute", cvar::csym(name), std::move(arguments)));
            // A trailing `...` wraps the finished attribute in `Expand`, and the line is then
            // stamped on the wrapper.
            if (size_ - pos_ >= 3 && peek() == '.' && at(pos_ + 1) == '.' && at(pos_ + 2) == '.') {
                token(operatorToken, 3);
                node = cvar(cvar::cfunc("Expand", std::move(node)));
                skip();
            }
            stampNode(node, line);
            result.push_back(std::move(node));
            if (peek() != ']') {
                expect(',');
                skip();
            }
        }
        // The two closing brackets are read one at a time with a skip between them, so `] ]`
        // closes a group, while the opening `[[` has to be adjacent.
        ++pos_;
        skip();
        expect(']');
        skipBlanks_();
        if (atEnd()) break;
    }
    return result;
}

// Returns the offset just after the `)` that closes the group at `q`: 5 for `((a))` starting at 0.
// `q` must stand on a `(`, since a `)` met first would wrap the unsigned depth. Only parentheses
// are counted, and quoted text is jumped.
uint64_t KXParser_::balancedGroupEnd(uint64_t q) const {
    uint64_t depth = 0;
    for (;;) {
        if (q >= size_) error("unexpected EOF");
        const unsigned char c = at(q);
        if (c == '"' || c == '\'') {
            const uint64_t close = quotedToken(q).end;
            if (close == 0) error("unexpected EOF");
            q = close;
            continue;
        }
        ++q;
        if (c == '(') ++depth;
        if (c == ')' && --depth == 0) return q;
    }
}

// Returns the end of a GNU attribute at `offset`, or 0 if there is none; callers rely on 0 never
// being a real end.
uint64_t KXParser_::gnuAttributeEnd(uint64_t offset) const {
    // `__attribute` is GNU's other spelling.
    if (!wordAt_(offset, "__attribute__") && !wordAt_(offset, "__attribute")) return 0;
    uint64_t q = identifierEnd(offset);
    while (isBlank(at(q)))
        ++q;
    if (at(q) != '(' || at(q + 1) != '(') return 0;
    q = balancedGroupEnd(q);
    // The group reads ((text)), and a name byte right after it is no word boundary.
    if (at(q - 2) != ')' || nameByteAt(q)) return 0;
    return q;
}

uint64_t KXParser_::asmLabelEnd(uint64_t offset) const {
    const uint64_t word = identifierEnd(offset);
    if (!wordAt_(offset, "__asm") && !wordAt_(offset, "__asm__")) return 0;
    uint64_t q = word;
    while (isBlank(at(q)))
        ++q;
    if (at(q) != '(') return 0;
    q = balancedGroupEnd(q);
    return nameByteAt(q) ? 0 : q;
}

// Consumes a run of GNU attributes and, if `labels` is set, asm labels in any mix. Returns false
// with the position unchanged when none is found.
bool KXParser_::gnuAttributes(cvar::vector_t& attributes, bool labels) {
    bool any = false;
    for (;;) {
        if (const uint64_t end = gnuAttributeEnd(pos_)) {
            uint64_t open = identifierEnd(pos_);
            while (isBlank(at(open)))
                ++open;
            tokenTo(keywordToken, end);
            // Two characters are cut from each side for the double parentheses; the asm label
            // below has single ones and loses one.
            attributes.push_back(cvar(cvar::cfunc("GnuAttribute", cvar(text(open + 2, end - 2)))));
        } else if (const uint64_t label = labels ? asmLabelEnd(pos_) : 0) {
            uint64_t open = identifierEnd(pos_);
            while (isBlank(at(open)))
                ++open;
            tokenTo(keywordToken, label);
            attributes.push_back(cvar(cvar::cfunc("GnuAsm", cvar(text(open + 1, label - 1)))));
        } else {
            return any;
        }
        any = true;
        skipBlanks_();
    }
}

// Standard groups are read first and GNU ones after them, so a `[[` that follows a GNU attribute
// is not taken here.
void KXParser_::nameAttributes(FlagSet& flags) {
    if (peek() == '[' && at(pos_ + 1) == '[') attributeFlags(flags, attributeSeq());
    if (cvar::vector_t gnu; gnuAttributes(gnu, true)) attributeFlags(flags, std::move(gnu));
}

} // namespace vx
