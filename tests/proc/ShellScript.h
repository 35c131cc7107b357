// A /bin/sh script run as a command through an argument vector.
#pragma once

#include <string>

#include "vx/CCommand.h"

namespace vx::test {

// Quick to start, whatever the login profile of the machine does to bash -l.
struct Sh {
    CVector<cstr> args;
    CCommand command;
    Sh(const std::string& script, int mode)
        : args{cstr("sh"), cstr("-c"), cstr(script)}, command(cstr("/bin/sh"), mode, &args) {}
};

} // namespace vx::test
