// Feeds arbitrary bytes to vx::KXParser::parse as a translation unit and to parseExpr as one
// expression. Each either returns a tree or raises a positioned parse error; any other outcome
// (another error, a crash, a leak, a sanitizer report, a hang, a stack overflow) is a finding.
#include <cstdint>

#include <vx/KXParser.h>

#include "ParserFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vx::cstr text(reinterpret_cast<const char*>(data), size);
    vx::fuzz::parseAsSourceAndExpression<vx::KXParser>(text);
    return 0;
}
