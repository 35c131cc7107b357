// A source rewrite: the rewritten text of a source and the sorted replacements that made it, with the
// mappings of offsets, tokens and C++ token ranges between the two texts.
#pragma once

#include <cstdint>

#include <vx/CParser.h>
#include <vx/cvar.h>

#include "kx/lex/CppTokenContext.h"

namespace vx::detail {

struct SourceReplacement {
    uint64_t inputStart;
    uint64_t inputEnd;
    uint64_t rewrittenStart;
    uint64_t rewrittenEnd;
};

struct SourceRewrite {
    // Empty until the first replacement; then the whole rewritten text.
    cstr text;
    // In source order.
    CVector<SourceReplacement> replacements;
};

// A rewritten offset as an input offset.
uint64_t inputOffset(const CVector<SourceReplacement>& replacements, uint64_t rewritten) noexcept;
// A token recorded over the rewritten text, moved to input offsets. Its length is kept at most 65535;
// the result tells whether the mapped token was longer than that.
bool mapTokenToInput(const CVector<SourceReplacement>& replacements, ParseToken& token) noexcept;
// A C++ token range of the input as a range of the rewritten text (possibly empty).
CppTokenContext::Range rewrittenRange(const CVector<SourceReplacement>& replacements,
                                      CppTokenContext::Range input) noexcept;

} // namespace vx::detail
