// Lambdas and trailing call blocks being read at once on this thread. The count spans the nested
// parsers of local-declaration trials, whose own scope and state limits start afresh: a lambda body
// is where one trial's text can hold the next.
#pragma once

#include <string>

#include <vx/cLimits.h>

#include "kx/KXParser_.h"
#include "kx/lex/NestingGuard.h"

namespace vx::detail {

inline thread_local uint64_t openLambdas = 0;

// Appended piece by piece, as the parser's limit messages (GCC 12 warns falsely on "literal" + number).
inline cstr lambdaDepthMessage() {
    cstr text("lambda nesting limit exceeded (");
    text += std::to_string(cMaxLambdaDepth);
    text += ")";
    return text;
}

// One more open lambda or call block; refused at the limit with a positioned error.
class LambdaNesting : NestingGuard {
public:
    explicit LambdaNesting(const KXParser_& parser)
        : NestingGuard(parser, openLambdas, {cMaxLambdaDepth, lambdaDepthMessage}) {}
};

} // namespace vx::detail
