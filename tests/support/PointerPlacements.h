// Test support: values that hold a pointer value at the top or nested in each kind of container, for the
// writers whose bytes are read back outside the process. Each of them must refuse every case.
#pragma once

#include <vector>

#include "support/ValueBuilders.h"
#include "vx/cvar.h"

namespace vx::test {

inline constexpr const char kPointerRefused[] = "pointer values cannot be deserialized";

class PointerPlacements {
public:
    struct Case {
        const char* where;
        cvar value;
    };

    explicit PointerPlacements(void* address) : pointer_(cvar::pointer(address)) {
        cvar positioned = pointer_;
        positioned.line_ = 7;
        cvar deep = pointer_;
        for (int level = 0; level < 200; ++level)
            deep = cvar({std::move(deep)});
        cvar::vector_t late(300, cvar("fine"));
        late.push_back(pointer_);
        cases_ = {
            {"at the top", pointer_},
            {"in a vector", cvar({cvar(1), pointer_})},
            {"in a map", mapOf({{"fine", cvar("x")}, {"p", pointer_}})},
            {"in a set", setOf({cvar(1), pointer_})},
            {"in a function node", cvar(cvar::cfunc("f", 1, pointer_))},
            {"behind a reference", cvar({cvar::reference(pointer_)})},
            {"positioned", cvar({positioned})},
            {"200 levels down", deep},
            {"after 300 elements", cvar(std::move(late))},
        };
    }
    PointerPlacements(const PointerPlacements&) = delete;
    PointerPlacements& operator=(const PointerPlacements&) = delete;

    const std::vector<Case>& cases() const { return cases_; }

private:
    cvar pointer_; // the target of the reference case
    std::vector<Case> cases_;
};

} // namespace vx::test
