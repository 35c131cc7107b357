// Connection numbers shared by every master and engine of the process.
#include "cluster/RoleConnection.h"

namespace vx::rk {

uint64_t nextConnectionNumber() noexcept {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1) + 1;
}

} // namespace vx::rk
