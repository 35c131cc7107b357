// The delegate pointer that an object calls back through.
#pragma once

namespace vx {

template <class D> class CDelegated {
public:
    D* delegate_ = nullptr;
};

} // namespace vx
