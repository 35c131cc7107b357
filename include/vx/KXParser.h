// The public parsers: vx::KXParser for source text of the C++ dialect, vx::KVONParser for KVON values.
// Each is a handle owning one implementation object; a parse runs on the calling thread.
#pragma once

#include <cstdint>

#include "vx/CParser.h"
#include "vx/cvar.h"

namespace vx {

class KXParser_;

class KXParser {
public:
    using Token = detail::ParseToken;

    KXParser();
    ~KXParser();
    KXParser(const KXParser&) = delete;
    KXParser& operator=(const KXParser&) = delete;

    // Stamped into the nodes of every later parse.
    void setFileId(uint16_t id);
    // While on, nodes carry no lines and line-number comments are line markers.
    void setLineComments(bool on);

    // A translation unit.
    cvar parse(const char* text);
    cvar parse(const cstr& text);
    cvar parseFile(const cstr& path);
    // One expression.
    cvar parseExpr(const cstr& text);

    // The tokens of the last parse, in input offsets.
    const CVector<Token>& tokens() const;

    // A normalised form of a text: runs of spaces shortened, strings unescaped, spaces after
    // punctuation that is followed by a word.
    static cstr format(const cstr& text);

    // Marks stretches of a source text as plain C++ for the parses of that text (the same bytes, by
    // address) on this thread while it lives: there the dialect's soft words (`print`, `task`,
    // `generic`, ...) are names. The ranges [from, to) are copied and sorted, overlapping ones joined;
    // one that ends before it starts or past the text is refused ("invalid C++ token range").
    // Installers on one thread end in the reverse order of their construction.
    class CppRanges {
    public:
        struct Range {
            uint64_t from;
            uint64_t to;
        };
        CppRanges(const char* text, uint64_t size, const CVector<Range>& ranges);
        ~CppRanges();
        CppRanges(const CppRanges&) = delete;
        CppRanges& operator=(const CppRanges&) = delete;

    private:
        void* context_;
    };

private:
    KXParser_* impl_;
};

class KVONParser {
public:
    using Token = detail::ParseToken;

    KVONParser();
    ~KVONParser();
    KVONParser(const KVONParser&) = delete;
    KVONParser& operator=(const KVONParser&) = delete;

    // One KVON value; `extended` also expands $(NAME) in strings (for the program's own files only).
    cvar parse(const char* text, bool extended);
    cvar parse(const cstr& text, bool extended);
    cvar parseFile(const cstr& path, bool extended);

    const CVector<Token>& tokens() const;

private:
    KXParser_* impl_;
};

} // namespace vx
