// The change set of a table (`vx::CTableData_`, declared with the table's public interface) together with
// the table's own definition, for the store's code that reaches into both.
#pragma once

#include "store/CTable_.h"
#include "vx/CTable_.h"
