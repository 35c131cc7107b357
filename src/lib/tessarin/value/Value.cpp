// Payload allocation and the out-of-line constructors of the value.
#include "vx/cvar.h"

namespace vx {

namespace {
// Runs `make` and hands any failure to the exception translator.
template <class F> auto translated(F&& make) -> decltype(make()) {
    try {
        return make();
    } catch (...) {
        translateCurrentException();
    }
}
} // namespace

cvar::map_t* cvar::allocate_(map_t&& m) {
    return translated([&] { return makeBox_<map_t>(std::move(m)); });
}

cvar::set_t* cvar::allocate_(set_t&& s) {
    return translated([&] { return makeBox_<set_t>(std::move(s)); });
}

cvar::map_t* cvar::allocate_(const map_t& m) {
    return translated([&] { return makeBox_<map_t>(m); });
}

cvar::vector_t* cvar::allocate_(const vector_t& v) {
    return translated([&] {
        vector_t copy;
        copy.reserve(v.size());
        for (const cvar& e : v)
            copy.push_back(e);
        return makeBox_<vector_t>(std::move(copy));
    });
}

cstr* cvar::copyString_(const cstr& s) {
    return translated([&] { return makeBox_<cstr>(s); });
}

cstr* cvar::newString_(const char* text, size_t length) {
    return translated([&] { return makeBox_<cstr>(text, length); });
}

cvar::vector_t* cvar::newVector_(std::initializer_list<cvar> list) {
    return translated([&] { return makeBox_<vector_t>(list); });
}

cvar::cfunc* cvar::newFunc_(cstr&& name, vector_t&& args) {
    return translated([&] { return makeBox_<cfunc>(std::move(name), std::move(args)); });
}

cvar::cvar(cstr&& s) : h_(String), s_(translated([&] { return makeBox_<cstr>(std::move(s)); })) {}
cvar::cvar(const csym& y) : h_(Symbol), sym_(translated([&] { return makeBox_<csym>(y); })) {}
cvar::cvar(csym&& y) : h_(Symbol), sym_(translated([&] { return makeBox_<csym>(std::move(y)); })) {}
cvar::cvar(const cfunc& f) : h_(Function), f_(translated([&] { return makeBox_<cfunc>(f); })) {}
cvar::cvar(cfunc&& f) : h_(Function), f_(translated([&] { return makeBox_<cfunc>(std::move(f)); })) {}
cvar::cvar(vector_t&& v) : h_(Vector), v_(translated([&] { return makeBox_<vector_t>(std::move(v)); })) {}
cvar::cvar(const set_t& s) : h_(Set), set_(translated([&] { return makeBox_<set_t>(s); })) {}
cvar::cvar(const CBuffer& b) : h_(Buffer), buf_(translated([&] { return new CBuffer(b); })) {}
cvar::cvar(CBuffer&& b) : h_(Buffer), buf_(translated([&] { return new CBuffer(std::move(b)); })) {}

cvar cvar::packed(CBuffer&& bytes) {
    cvar v(std::move(bytes));
    v.t_ = Packed;
    return v;
}

uint64_t cvar::size() const {
    const cvar& v = deref();
    switch (v.t_) {
    case Vector: return v.v_ ? v.v_->size() : 0;
    case Function: return v.f_ ? v.f_->args.size() : 0;
    case Set: return v.set_ ? v.set_->size() : 0;
    case Object: return static_cast<unsigned long long>(v.call(cfunc("size")));
    default: return 0;
    }
}

} // namespace vx
