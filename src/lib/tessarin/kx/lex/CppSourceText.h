// The source normaliser: one pass over a whole dialect source before it is parsed. It checks what the
// grammar does not (valid UTF-8, identifier characters, normalization form C, universal character
// names in identifiers) and rewrites what the parser must not see (a leading byte order mark,
// digraphs, universal character names in identifiers).
#pragma once

#include <cstdint>

#include <vx/cvar.h>

#include "kx/lex/SourceRewrite.h"

namespace vx {

class KXParser_;

namespace detail {

class CppSourceText {
public:
    // Runs the whole pass over the source, filling `record`; throws on the first problem. The
    // parser gives the source name of the messages.
    CppSourceText(SourceRewrite& record, const char* source, uint64_t size, const KXParser_& parser);
    // The same pass, looking at every byte when `crossQuietStretches` is false instead of crossing
    // stretches of blanks, ordinary bytes and ASCII identifiers at once: the reference that the
    // faster scan must agree with.
    CppSourceText(SourceRewrite& record, const char* source, uint64_t size, const KXParser_& parser,
                  bool crossQuietStretches);
    CppSourceText(const CppSourceText&) = delete;
    CppSourceText& operator=(const CppSourceText&) = delete;

    // A positioned parse error on the line of the offset.
    [[noreturn]] void fail(uint64_t offset, const char* message) const;
    // Replaces the source range [start, end) by `length` bytes of `text` in the rewritten text.
    void replace(uint64_t start, uint64_t end, const char* text, uint64_t length);
    // The offset after the string or character literal at `p`; `p` when none starts there.
    uint64_t literalEnd(uint64_t p) const noexcept;
    // The code point of the universal character name whose backslash is at `cursor`; the cursor
    // moves after it.
    uint32_t universalCharacter(uint64_t& cursor) const;

private:
    void validateUTF8() const;
    void scan();
    // The offset after the directive line whose first byte is at `p` (its newline not included).
    uint64_t directiveEnd(uint64_t p) const noexcept;
    uint64_t commentEnd(uint64_t p, char next, bool& lineStart) const noexcept;
    uint64_t digraph(uint64_t p, char next, bool lineStart);
    // Reads, checks and rewrites the identifier at `p`; returns the offset where the scan goes on.
    uint64_t identifier(uint64_t p, bool lineStart, bool& moduleImport);
    // Where the scan goes on after the module word import that ends at `p`: after the header name
    // that follows it, if one does.
    uint64_t afterImport(uint64_t p) const noexcept;
    // The identifier at `p` that holds non-ASCII characters or escapes; returns its end.
    uint64_t unicodeIdentifier(uint64_t p);

    SourceRewrite& record_;
    const char* source_;
    uint64_t size_;
    cstr name_;
    // The source offset up to which record_.text holds the source.
    uint64_t copied_ = 0;
    bool crossQuietStretches_;
    // The code points of the identifier being checked; kept between identifiers so that checking
    // does not allocate.
    CVector<uint32_t> codePoints_;
};

} // namespace detail
} // namespace vx
