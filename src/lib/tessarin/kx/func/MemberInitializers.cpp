// Member initializer lists: `: a(1), b{2}, c = 3` after a constructor's declarator, with line ends
// at the constructor's indentation standing for the commas.
#include "kx/KXParser_.h"

namespace vx {

// Returns one two-element entry per initializer: a name symbol with a one-value list for `c = 3`,
// or a type with an argument vector or an "Initializer" node for the bracketed forms. `indent` is
// the column that a following line must have to continue the list.
cvar::vector_t KXParser_::ctorInit(uint64_t indent) {
    cvar::vector_t entries;
    while (!atEnd()) {
        skip();
        // The name is read on trial. Position, line and token count are kept so that the bracketed
        // forms can be read again as a type, such as a base class with template arguments.
        const uint64_t start = pos_, startLine = line_;
        const size_t firstToken = tokens_.size();
        token(wordToken, 0);
        cstr written = name<true>(false);
        skipBlanks_();
        cvar::vector_t entry;
        if (peek() == '=' && at(pos_ + 1) != '=') {
            token(operatorToken, 1);
            cvar::vector_t value;
            // Read as an initializer: a `{` after a complete value is the body, not part of it.
            value.push_back(expr<false>(false, false, false, false, true, false, false));
            entry.push_back(cvar(cvar::csym(written)));
            entry.push_back(cvar(std::move(value)));
        } else {
            seek(start);
            line_ = startLine;
            // Without this cut the tokens of the trial reading would stay in the list beside those
            // of the second reading.
            tokens_.resize(firstToken);
            const size_t typeToken = tokens_.size();
            cvar targetType = typeId<false>(false, true, false);
            // The low eight bits hold the token kind. The type reader marks `a` in `a(1)` as a
            // type, so the kind is changed back to a plain word and the other bits are kept.
            if (typeToken < tokens_.size() && tokens_[typeToken].kind() == typeWordToken)
                tokens_[typeToken].word = (tokens_[typeToken].word & ~uint32_t(0xFF)) | wordToken;
            const uint64_t bracket = pastSpace(pos_);
            if (bracket < size_ && (at(bracket) == '(' || at(bracket) == '{')) advanceTo(bracket, false);
            skipBlanks_();
            entry.push_back(std::move(targetType));
            if (accept('(')) {
                cvar::vector_t arguments;
                skip();
                if (!accept(')')) {
                    for (;;) {
                        arguments.push_back(expr<false>(false, false, false, false, false, false, false));
                        skip();
                        if (accept(')')) break;
                        expect(',');
                    }
                }
                entry.push_back(cvar(std::move(arguments)));
            } else {
                expect('{');
                cvar::cfunc items("Initializer");
                skip();
                // A trailing comma is accepted here: in `{1, }` the loop condition meets the `}`
                // after the comma. The parenthesized form above expects another expression
                // instead.
                while (!accept('}')) {
                    cvar item = designatedInitializer<false>();
                    if (item.isNone()) item = expr<false>(false, false, false, false, false, false, false);
                    items.push(std::move(item));
                    skip();
                    if (accept('}')) break;
                    expect(',');
                    skip();
                }
                items.rehash();
                checkInitializer(items);
                entry.push_back(cvar(std::move(items)));
            }
        }
        entries.push_back(cvar(std::move(entry)));
        skipBlanks_();
        if (accept(',')) continue;
        if (peek() != '\n' || atEnd()) break;
        // A `{` after the line end opens the constructor body, so the line end is left unread for
        // the caller.
        const uint64_t next = pastSpace(pos_);
        if (next < size_ && at(next) == '{') break;
        // Just a line at exactly the given column continues the list; a deeper or shallower one is
        // left to the caller with its line end.
        if (getIndent(pos_ + 1) != indent) break;
        step();
        ++line_;
    }
    return entries;
}

} // namespace vx
