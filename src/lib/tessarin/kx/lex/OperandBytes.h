// The bytes after an operand or a name that the expression readers of the dialect and of the script
// language treat alike.
#pragma once

namespace vx::detail {

// Whether the byte after an operand leaves it complete: not a blank, nor a byte that continues it (a
// call, an index, a brace, an assignment, a label's colon, a pipe, `!`, `%` or `*`).
constexpr bool endsOperand(unsigned char c) noexcept {
    switch (c) {
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '!':
    case '%':
    case '(':
    case '*':
    case ',':
    case ':':
    case '=':
    case '[':
    case '{':
    case '|': return false;
    default: return true;
    }
}

// Whether the byte after a name is attached to it: not a blank, an opening bracket, a colon, an
// assignment or an arithmetic sign.
constexpr bool attachedAfter(unsigned char c) noexcept {
    switch (c) {
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '%':
    case '(':
    case ')':
    case '*':
    case '+':
    case '-':
    case ':':
    case '=':
    case '[':
    case '{': return false;
    default: return true;
    }
}

} // namespace vx::detail
