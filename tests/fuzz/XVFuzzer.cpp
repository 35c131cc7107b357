// Feeds arbitrary bytes to vx::XVParser::parse as a module and to parseExpr as one expression, and
// re-spaces them with format. Each parse either returns a tree or raises a positioned parse error;
// any other outcome (another error, a crash, a leak, a sanitizer report, a hang, a stack overflow) is
// a finding.
#include <cstdint>
#include <cstdlib>

#include <vx/XVParser.h>

#include "ParserFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vx::cstr text(reinterpret_cast<const char*>(data), size);
    vx::fuzz::parseAsSourceAndExpression<vx::XVParser>(text);
    if (vx::XVParser::format(text).size() > 2 * size) std::abort();
    return 0;
}
