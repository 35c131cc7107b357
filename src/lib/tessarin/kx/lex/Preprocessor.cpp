// Preprocessor lines kept in the tree, and the platform conditionals that the parser decides itself:
// __APPLE__ counts as defined (the dialect targets that platform, whatever the host).
#include "kx/KXParser_.h"

#include <string_view>

namespace vx {

namespace {

// Opening stands for a conditional that the parser does not decide, so that its #else and #endif
// can be paired; Other leaves the conditional stack untouched.
enum class Directive { PlatformIfdef, PlatformIfndef, Else, Endif, Elif, Opening, Other };

bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isWhite(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isWhite(s.back()))
        s.remove_suffix(1);
    return s;
}

// The directive word alone, or followed by a blank and its operand.
bool isWord(std::string_view text, std::string_view word, bool alone) {
    // substr stops at the end of a shorter text, which then fails to match, so the byte after the
    // word is read only when there is one.
    if (text.substr(0, word.size()) != word) return false;
    if (text.size() == word.size()) return alone;
    return text[word.size()] == ' ' || text[word.size()] == '\t';
}

struct DirectiveForm {
    std::string_view word;
    bool alone;
    Directive kind;
};
// The order is free, because isWord wants the end or a blank after the word: "ifdef X" does not
// match "if".
constexpr DirectiveForm directiveForms[] = {
    {"else", true, Directive::Else},       {"endif", true, Directive::Endif},
    {"elif", false, Directive::Elif},      {"ifdef", false, Directive::Opening},
    {"ifndef", false, Directive::Opening}, {"if", false, Directive::Opening},
};

// `text` is trimmed at both ends.
Directive classify(std::string_view text) {
    // The match is exact, so "ifdef __APPLE__ // x" falls through to the table and is kept as an
    // ordinary Opening.
    if (text == "ifdef __APPLE__") return Directive::PlatformIfdef;
    if (text == "ifndef __APPLE__") return Directive::PlatformIfndef;
    // No blank follows the word here, so isWord would turn this form down.
    if (text.substr(0, 3) == "if(") return Directive::Opening;
    for (const DirectiveForm& f : directiveForms)
        if (isWord(text, f.word, f.alone)) return f.kind;
    return Directive::Other;
}

} // namespace

// Reads the rest of a directive and returns one of three nodes: Include for a quoted or angled
// path, Block for a list of names, Preprocess with the raw text for everything else. preprocess
// tells them apart by name.
cvar::cfunc KXParser_::preprocessorDef() {
    if (accept("include")) {
        while (isBlank(peek()) || peek() == '\n') {
            const bool newline = peek() == '\n';
            extendToken(1);
            if (newline) ++line_;
        }
        const unsigned char open = peek();
        if (!atEnd() && (open == '"' || open == '<')) {
            const char close = open == '"' ? '"' : '>';
            extendToken(1);
            const uint64_t from = pos_;
            for (;;) {
                // A path has to close on its own line.
                if (atEnd() || peek() == '\n') error("unterminated include");
                if (peek() == close) break;
                extendToken(1);
            }
            const cstr path = textSince(from);
            extendToken(1);
            return cvar::cfunc("Include", open == '"', path);
        }
        // Bare names run to the end of the line: "include a b" gives a Block of vx/a.h and vx/b.h.
        // This form consumes the newline, while the others leave it unread.
        cvar::vector_t includes;
        while (!atEnd()) {
            while (isBlank(peek()))
                ++pos_;
            if (atEnd()) break;
            if (peek() == '\n') {
                ++line_;
                ++pos_;
                break;
            }
            token(wordToken, 0);
            includes.push(cvar::cfunc("Include", false, cstr("vx/" + name<false>(false) + ".h")));
        }
        return cvar::cfunc("Block", std::move(includes));
    }
    const uint64_t from = pos_;
    // A newline right after a backslash continues the directive and is counted in line_. The test
    // against from keeps an empty directive from looking at a byte before its own text.
    while (!atEnd() && !(peek() == '\n' && (pos_ == from || at(pos_ - 1) != '\\'))) {
        const bool newline = peek() == '\n';
        extendToken(1);
        if (newline) ++line_;
    }
    return cvar::cfunc("Preprocess", textSince(from));
}

// Adds the next directive to body, unless it belongs to a platform conditional, whose lines are
// dropped once they have steered the parse.
void KXParser_::preprocess(cvar::cfunc& body) {
    // Taken first, because continuation lines and name lists move line_ on.
    const uint64_t startLine = line_;
    cvar::cfunc directive = preprocessorDef();
    bool keep = true;
    if (directive.name == "Preprocess" && directive.args.size() == 1) {
        switch (classify(trim(static_cast<const cstr&>(directive.args[0])))) {
        case Directive::PlatformIfdef:
            conditionals.push_back(Conditional{1, 0, 0});
            keep = false;
            break;
        case Directive::PlatformIfndef:
            conditionals.push_back(Conditional{1, 0, 1});
            // Stops in front of the matching #else or #endif line, which is still to be read as a
            // directive and finds the entry pushed above.
            skipPlatformBranch();
            keep = false;
            break;
        case Directive::Else:
            if (conditionals.empty()) error("unexpected #else");
            if (conditionals.back().elseSeen) error("duplicate #else");
            conditionals.back().elseSeen = 1;
            if (conditionals.back().platform) {
                // If the first branch was skipped, this one is live and parsing simply goes on;
                // otherwise the first was parsed and this one is dropped.
                if (!conditionals.back().skipped) skipPlatformBranch();
                keep = false;
            }
            break;
        case Directive::Endif:
            if (conditionals.empty()) error("unexpected #endif");
            // Read before the pop, which removes the entry.
            keep = !conditionals.back().platform;
            conditionals.pop_back();
            break;
        case Directive::Elif:
            if (conditionals.empty()) error("unexpected #elif");
            if (conditionals.back().platform) error("#elif in a platform conditional is not supported");
            break;
        case Directive::Opening: conditionals.push_back(Conditional{0, 0, 0}); break;
        case Directive::Other: break;
        }
    }
    if (!keep) return;

    auto append = [&](cvar&& node) {
        if (!lineComments) {
            cvar& stamped = node.deref();
            stamped.line_ = uint32_t(startLine);
            stamped.fileId_ = fileId;
        }
        body.push(std::move(node));
    };
    if (directive.name == "Block") {
        for (cvar& include : directive.args)
            append(std::move(include));
    } else {
        append(cvar(std::move(directive)));
    }
}

// Moves past whole lines until one that ends the branch at depth 0. Inner conditionals of either
// kind raise the depth, so an #else between an inner #ifdef and its #endif is passed over.
void KXParser_::skipPlatformBranch() {
    uint64_t depth = 0;
    for (;;) {
        if (atEnd()) error("unterminated platform conditional");
        uint64_t end = pos_;
        while (end < size_ && at(end) != '\n')
            ++end;
        const std::string_view line = trim(std::string_view(text_ + pos_, end - pos_));
        if (!line.empty() && line.front() == '#') {
            const Directive d = classify(trim(line.substr(1)));
            if (d == Directive::Opening || d == Directive::PlatformIfdef || d == Directive::PlatformIfndef) {
                ++depth;
            } else if (d == Directive::Endif) {
                // Returns before pos_ moves, which leaves the #endif for preprocess to pop the
                // entry.
                if (depth == 0) return;
                --depth;
            } else if ((d == Directive::Else || d == Directive::Elif) && depth == 0) {
                // An #elif stops the skip too, so that preprocess can refuse it.
                return;
            }
        }
        pos_ = uint32_t(end);
        if (peek() == '\n' && !atEnd()) {
            ++line_;
            ++pos_;
        }
    }
}

} // namespace vx
