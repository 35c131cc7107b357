// The argument-count checks of SQL function calls and their messages.
#include "sql/base/FunctionArguments.h"

#include <string>

#include "sql/base/Tokens.h"

namespace vx::rk {

using detail::sqlError;

// Compares a call's argument count with what the function takes, for evaluated values or for
// expression nodes, and raises an SQL error on a mismatch.
void expectArguments(const cstr& name, const CVector<cvar>& values, size_t count) {
    if (values.size() != count) sqlError(name + " expects " + std::to_string(count) + " argument(s)");
}

void expectArgumentNodes(const cstr& name, const std::vector<ValueExpr>& nodes, size_t count) {
    if (nodes.size() != count) sqlError(name + " expects " + std::to_string(count) + " argument(s)");
}

// Sets a lower bound only; more nodes than the count pass.
void expectMinArgumentNodes(const cstr& name, const std::vector<ValueExpr>& nodes, size_t count) {
    if (nodes.size() < count) sqlError(name + " expects at least " + std::to_string(count) + " argument(s)");
}

// Only builds the text, leaving the raising to its caller: bounds 2 and 3 give "expects 2 to 3
// argument(s)".
cstr argumentCountMessage(const cstr& function, size_t minimum, size_t maximum) {
    if (minimum == maximum) return function + " expects " + std::to_string(minimum) + " argument(s)";
    return function + " expects " + std::to_string(minimum) + " to " + std::to_string(maximum) +
           " argument(s)";
}

} // namespace vx::rk
