// Feeds arbitrary bytes to vx::KXParser::parse, with line comments off and on. A parse either
// returns a "Block" tree or raises a positioned parse error; any other outcome (another error, a
// crash, a leak, a sanitizer report, a hang, a stack overflow) is a finding.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <vx/KXParser.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vx::cstr text(reinterpret_cast<const char*>(data), size);
    for (bool lineComments : {false, true}) {
        vx::KXParser parser;
        parser.setLineComments(lineComments);
        try {
            const vx::cvar tree = parser.parse(text);
            if (!tree.isFunc("Block")) std::abort();
        } catch (const vx::CParseError&) {
        } catch (...) {
            std::abort();
        }
    }
    return 0;
}
