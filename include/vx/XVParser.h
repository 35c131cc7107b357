// The script-language parser: source text of the script language as one tree of function nodes.
// A handle owning one implementation object; a parse runs on the calling thread.
#pragma once

#include <cstdint>

#include "vx/CParser.h"
#include "vx/cvar.h"

namespace vx {

class XVParser_;

class XVParser {
public:
    using Token = detail::ParseToken;

    XVParser();
    ~XVParser();
    XVParser(const XVParser&) = delete;
    XVParser& operator=(const XVParser&) = delete;

    // Stamped into the nodes of every later parse.
    void setFileId(unsigned short id);
    // False keeps comments as "LineComment" and "Comment" nodes in every later parse.
    void discardComments(bool discard);

    // A whole text: a "Block" whose first argument names the module.
    cvar parse(const char* text);
    cvar parse(const cstr& text);
    cvar parseFile(const cstr& path);
    // One expression, as its value.
    cvar parseExpr(const cstr& text);

    // The tokens of the last parse, in the order they were recorded.
    const CVector<Token>& tokens() const;

    // A re-spaced copy of a text: runs of spaces shortened, strings unescaped, a space after
    // punctuation that is followed by a word.
    static cstr format(const cstr& text);

private:
    XVParser_* impl_;
};

} // namespace vx
