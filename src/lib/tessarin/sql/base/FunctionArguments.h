// The argument-count checks of SQL function calls and their messages.
#pragma once

#include <cstddef>
#include <vector>

#include "sql/base/ValueExpr.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx::rk {

void expectArguments(const cstr& name, const CVector<cvar>& values, size_t count);
void expectArgumentNodes(const cstr& name, const std::vector<ValueExpr>& nodes, size_t count);
void expectMinArgumentNodes(const cstr& name, const std::vector<ValueExpr>& nodes, size_t count);
cstr argumentCountMessage(const cstr& function, size_t minimum, size_t maximum);

} // namespace vx::rk
