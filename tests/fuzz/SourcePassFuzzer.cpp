// Differential target for the source pass: every input is passed over once crossing quiet stretches
// of code at once and once looking at every byte. Any difference aborts: in the error message, the
// rewritten text or the replacements.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <vx/KXParser.h>

#include "kx/KXParser_.h"
#include "kx/lex/CppSourceText.h"

namespace {

struct Outcome {
    vx::detail::SourceRewrite rewrite;
    std::string error;
};

Outcome run(const char* source, size_t size, bool crossQuietStretches) {
    vx::KXParser_ parser;
    Outcome out;
    try {
        vx::detail::CppSourceText pass(out.rewrite, source, size, parser, crossQuietStretches);
    } catch (const vx::CParseError& e) {
        out.error = e.message();
    }
    return out;
}

bool same(const Outcome& a, const Outcome& b) {
    if (a.error != b.error || a.rewrite.text != b.rewrite.text) return false;
    if (a.rewrite.replacements.size() != b.rewrite.replacements.size()) return false;
    for (size_t i = 0; i < a.rewrite.replacements.size(); ++i) {
        const auto& x = a.rewrite.replacements[i];
        const auto& y = b.rewrite.replacements[i];
        if (x.inputStart != y.inputStart || x.inputEnd != y.inputEnd ||
            x.rewrittenStart != y.rewrittenStart || x.rewrittenEnd != y.rewrittenEnd)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* source = reinterpret_cast<const char*>(data);
    if (!same(run(source, size, true), run(source, size, false))) std::abort();
    return 0;
}
