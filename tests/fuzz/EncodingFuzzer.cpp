// Feeds arbitrary bytes to the byte-encoding reader and to the packed-value reader. Refusals are errors
// of the family; anything else (a crash, a leak, a sanitizer report, a hang) is a finding. A value that
// was read must also write in both flavours and read back, since what is written can always be read.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vx/cvar.h"

namespace {

// The first input byte chooses the reader and how many child buffers the input buffer carries.
constexpr uint8_t kPackedMode = 0x80;

template <unsigned char Flags> void writeAndReadBack(const vx::cvar& v) {
    vx::CBuffer out;
    v.store_<Flags, unsigned long>(out, v.h_);
    out.seek(0);
    vx::cvar back;
    back.restore_(out);
    if (out.position() != out.size()) std::abort();
}

void checkReadable(const vx::cvar& v) {
    try {
        writeAndReadBack<0>(v);
        writeAndReadBack<1>(v);
    } catch (const vx::CError&) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    vx::CBuffer in;
    in.write(data + 1, size - 1);
    in.seek(0);
    vx::cvar v;
    try {
        if (mode & kPackedMode) {
            v = vx::cvar::restorePacked_(in);
        } else {
            // Up to three small children, so that the child forms find something to take.
            for (unsigned i = 0; i < (mode & 3u); ++i) {
                auto* child = new vx::CBuffer(i + 1);
                std::memset(child->data(), int('a' + i), i + 1);
                in.addChild_(child);
            }
            v.restore_(in);
        }
    } catch (const vx::CError&) {
        return 0;
    }
    checkReadable(v);
    return 0;
}
