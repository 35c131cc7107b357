// The KVON text writer: a value as KVON text, with operator nodes in infix or prefix form and maps
// as indented blocks. The plain one-line form of values is vx::cvar::output (cvar/text.h), which
// also holds kvonIsBare, the bare-key test this writer shares.
#pragma once

#include <ostream>
#include <string_view>

#include "vx/cvar.h"

namespace vx {

// Writes one value. Entry calls pass an empty indentation, precedence 100 and a clear flag; the
// precedence is that of the operator around the value, and `equalLevel` puts an operator node of
// exactly that level in parentheses. None, buffer, packed and pointer values throw
// "invalid type: " and their text; what was written before stays on the stream.
std::ostream& kvonWriter(std::ostream& os, const cvar& value, cstr indent, int precedence, bool equalLevel);

// A two-argument operator node as "left<op>right", in parentheses when its level is looser than
// `precedence` (or equal to it with `equalLevel` set).
void kvonWriteInfix(std::ostream& os, const cvar::cfunc& node, std::string_view op, int precedence,
                    bool equalLevel);

// A one-argument operator node as "<op>operand"; an operator beginning with "-" always puts its
// operand in parentheses. kvonWriter lowers the precedence by one when its flag is set.
void kvonWritePrefix(std::ostream& os, const cvar::cfunc& node, std::string_view op, int precedence);

// Replaces `text` by its escaped form, the bytes that stand between the quotes of a KVON string.
void kvonWriteString(cstr& text);

// Writes "{" and an end of line; returns `indent` with two blanks appended.
cstr kvonOpenBlock(std::ostream& os, cstr indent);

// Writes `indent` without its last two characters, then "}".
void kvonCloseBlock(std::ostream& os, cstr indent);

// Level of an operator head, 1 (binds tightest) to 17, whatever its argument count; writes its
// associativity to `leftToRight` (1 left to right, 0 right to left). An unknown head gives -1 and
// leaves the byte unchanged.
int operatorPrecedence(const cstr& head, unsigned char* leftToRight);

} // namespace vx
