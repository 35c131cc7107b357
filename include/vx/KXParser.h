// The public parsers: vx::KXParser for source text of the C++ dialect, vx::KVONParser for KVON values.
// Each is a handle owning one implementation object; a parse runs on the calling thread.
//
// Stack: the nesting limits of vx/cLimits.h bound the native recursion of a KXParser parse. At those
// limits a parse takes up to about 600 KiB of the calling thread's stack in an optimised build (records
// nested 255 deep cost most, about 2.3 KiB a level; expressions about 150 bytes a level) and up to
// about 3.5 MiB under AddressSanitizer. The default 8 MiB stack suffices for any input. A 512 KiB
// thread stack overflows, in an optimised build, only on records nested more than about 230 deep; under
// AddressSanitizer already past about 42 nested records, 48 namespaces or 25 lambdas. Give a thread
// that parses untrusted text at least 1 MiB of stack (8 MiB under the sanitizers).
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
