// "Random_drv": a seedable MT19937-64 source with a fixed set of distributions.
#include <chrono>
#include <cmath>
#include <limits>
#include <random>

#include "objects/MethodTable.h"
#include "objects/ScriptClasses.h"
#include "objects/UnitDraw.h"

namespace vx::rk {

namespace {

uint64_t steadyClockCount() noexcept {
    return uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Truncation toward zero into an unsigned 64-bit integer: negative and NaN give 0, values beyond
// the range the largest value.
uint64_t saturatingUnsigned(double x) noexcept {
    if (!(x > 0)) return 0;
    if (x >= 0x1p64) return std::numeric_limits<uint64_t>::max();
    return uint64_t(x);
}

class Random_drv final : public cvar::CObject {
public:
    explicit Random_drv(uint64_t s) { reseed(s); }

    cvar call(const cvar::cfunc& node) override { return methods().call(*this, node); }
    bool has(const cvar::cfunc& node) override { return methods().find(node) != nullptr; }

private:
    // The interval every unit draw is placed in; [0, 1] leaves the draw as it is.
    struct Unit {
        double lower = 0.0, upper = 1.0;
        double operator()(double u) const noexcept { return lower + (upper - lower) * u; }
    };

    static const MethodTable<Random_drv>& methods() {
        static const MethodTable<Random_drv> table{
            {"uniform", 0, &Random_drv::uniform0},
            {"uniform", 2, &Random_drv::uniform2},
            {"integer", 2, &Random_drv::integer},
            {"bernoulli", 1, &Random_drv::bernoulli},
            {"binomial", 2, &Random_drv::binomial},
            {"poisson", 1, &Random_drv::poisson},
            {"exponential", 1, &Random_drv::exponential},
            {"normal", 2, &Random_drv::normal},
            {"skewed", 2, &Random_drv::skewed},
            {"seed", 0, &Random_drv::seed0},
            {"seed", 1, &Random_drv::seed1},
            {"reseed", 0, &Random_drv::reseed0},
        };
        return table;
    }

    void reseed(uint64_t s) {
        engine.seed(s);
        seed = s;
    }
    double draw() { return unit(unitDraw(engine())); }

    cvar uniform0(const cvar::vector_t&) { return cvar(draw()); }

    cvar uniform2(const cvar::vector_t& args) {
        const double lo = double(args[0]), hi = double(args[1]);
        return cvar(std::fma(hi - lo, draw(), lo));
    }

    cvar integer(const cvar::vector_t& args) {
        const int64_t lo = long(args[0]), hi = long(args[1]);
        const double u = draw();
        if (hi < lo) {
            // n = hi - lo + 1 wraps below zero: the result lies in (lo + n, lo].
            const int64_t n = int64_t(uint64_t(hi) - uint64_t(lo) + 1);
            return cvar(int64_t(uint64_t(lo) + uint64_t(int64_t(std::trunc(u * double(n))))));
        }
        // Counted unsigned, so that spans beyond 2^63 and the whole range (span 0, meaning 2^64) stay
        // within [lo, hi]; below 2^63 this is lo + trunc(u * n) with a signed n.
        const uint64_t span = uint64_t(hi) - uint64_t(lo) + 1;
        uint64_t offset = uint64_t(u * (span == 0 ? 0x1p64 : double(span)));
        if (span != 0 && offset >= span) offset = span - 1;
        return cvar(int64_t(uint64_t(lo) + offset));
    }

    cvar bernoulli(const cvar::vector_t& args) {
        const double p = double(args[0]);
        return cvar(draw() < p);
    }

    cvar binomial(const cvar::vector_t& args) {
        const int64_t n = long(args[0]);
        const double p = double(args[1]);
        if (n < 0 || !std::isfinite(p) || p < 0 || p > 1) throw CError("invalid binomial parameters");
        int64_t hits = 0;
        for (int64_t i = 0; i < n; ++i)
            hits += draw() < p;
        return cvar(hits);
    }

    cvar poisson(const cvar::vector_t& args) {
        const double mean = double(args[0]);
        double v = std::exp(mean);
        // Past about 709.78 the product stays infinite and the walk would never end.
        if (std::isinf(v)) throw CError("invalid poisson parameters");
        int64_t k = -1;
        do {
            v *= draw();
            ++k;
        } while (v >= 1);
        return cvar(k);
    }

    cvar exponential(const cvar::vector_t& args) {
        const double rate = double(args[0]);
        return cvar((-1 / rate) * std::log(1 - draw()));
    }

    cvar normal(const cvar::vector_t& args) {
        const double mean = double(args[0]), stddev = double(args[1]);
        double x, y, r;
        do {
            const double u1 = draw(), u2 = draw();
            x = std::fma(2.0, u1, -1.0);
            y = std::fma(2.0, u2, -1.0);
            r = std::fma(x, x, y * y);
        } while (r > 1 || r == 0);
        const double f = std::sqrt(-2 * std::log(r) / r);
        return cvar(std::fma(stddev, x * f, mean));
    }

    cvar skewed(const cvar::vector_t& args) {
        const uint64_t n = (unsigned long)(args[0]);
        const double w = double(args[1]);
        const double scale = -1 / ((w * 10) / double(n + 1));
        // An infinite scale (w of 0, or too small to divide) accepts only a draw of exactly 0.
        if (std::isinf(scale)) throw CError("invalid skewed parameters");
        uint64_t x;
        do {
            x = saturatingUnsigned(scale * std::log(1 - draw()));
        } while (x > n);
        return cvar(x);
    }

    cvar seed0(const cvar::vector_t&) { return cvar(int64_t(seed)); }

    cvar seed1(const cvar::vector_t& args) {
        reseed((unsigned long)(args[0]));
        return cvar::none();
    }

    cvar reseed0(const cvar::vector_t&) {
        reseed(steadyClockCount());
        return cvar(int64_t(seed));
    }

    std::mt19937_64 engine;
    Unit unit;
    uint64_t seed = 0;
};

} // namespace

cvar::CObject* createRandom(cvar::vector_t& args) {
    requireArgumentCount(args, 0, 1);
    return new Random_drv(args.empty() ? steadyClockCount() : uint64_t((unsigned long)(args[0])));
}

} // namespace vx::rk
