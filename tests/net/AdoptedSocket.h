// A socket around an accepted descriptor, the way a server adopts one.
#pragma once

#include <memory>

#include "vx/CSocket.h"

namespace vx::test {

inline CSocket* adopt(int fd) {
    auto socket = std::make_unique<CSocket>();
    CSocket::prepare_(fd);
    socket->attach_(std::make_shared<CSocket::Handle>(fd));
    return socket.release();
}

} // namespace vx::test
