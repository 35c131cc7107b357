#include "gpu/Blend.h"

#include <cstring>
#include <iterator>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace vx::rk::gpu {

namespace {

inline float clamp01(float v) {
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// Each factor as k0 + k1 x source alpha, which is exact for all four.
struct Factor {
    float k0, k1;
};

// By the factor's value: Zero 0, One 1, SourceAlpha 4, OneMinusSourceAlpha 5.
constexpr Factor cFactors[6] = {{0, 0}, {1, 0}, {0, 0}, {0, 0}, {0, 1}, {1, -1}};

inline Factor linear(BlendFactor f) {
    const uint32_t i = uint32_t(f);
    return i < std::size(cFactors) ? cFactors[i] : Factor{0, 0};
}

#if defined(__SSE2__)
// The run paths do per lane exactly the operations of blendPixel, so the bytes agree.
struct Lanes {
    __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), scale = _mm_set1_ps(255.0f);
    __m128 magic = _mm_set1_ps(12582912.0f);
    __m128i low = _mm_set1_epi32(0xFF);

    __m128 clamp(__m128 v) const { return _mm_min_ps(_mm_max_ps(v, zero), one); } // NaN gives 0
    __m128i toByte(__m128 v) const {
        return _mm_cvttps_epi32(_mm_sub_ps(_mm_add_ps(_mm_mul_ps(clamp(v), scale), magic), magic));
    }
    __m128 channel(__m128i pixels, int shift) const {
        return _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(pixels, shift), low)), scale);
    }
    static __m128 factor(const Factor& f, __m128 alpha) {
        return _mm_add_ps(_mm_set1_ps(f.k0), _mm_mul_ps(_mm_set1_ps(f.k1), alpha));
    }
};

// Source colours of four pixels, channel by channel, with their factors.
struct Sources {
    __m128 r, g, b, a, fs, fd, fsa, fda;

    Sources(const Lanes& l, __m128 r0, __m128 g0, __m128 b0, __m128 a0, const Factor (&f)[4])
        : r(l.clamp(r0)), g(l.clamp(g0)), b(l.clamp(b0)), a(l.clamp(a0)) {
        fs = Lanes::factor(f[0], a), fd = Lanes::factor(f[1], a);
        fsa = Lanes::factor(f[2], a), fda = Lanes::factor(f[3], a);
    }
};

// The factors with the channels in lanes (red, green, blue, alpha), each as k0 + k1 x source alpha.
struct ChannelFactors {
    __m128 s0, s1, d0, d1;
    explicit ChannelFactors(const Factor (&f)[4])
        : s0(_mm_setr_ps(f[0].k0, f[0].k0, f[0].k0, f[2].k0)),
          s1(_mm_setr_ps(f[0].k1, f[0].k1, f[0].k1, f[2].k1)),
          d0(_mm_setr_ps(f[1].k0, f[1].k0, f[1].k0, f[3].k0)),
          d1(_mm_setr_ps(f[1].k1, f[1].k1, f[1].k1, f[3].k1)) {}
    explicit ChannelFactors(const SampleBlend& b)
        : s0(_mm_loadu_ps(b.source0)), s1(_mm_loadu_ps(b.source1)), d0(_mm_loadu_ps(b.destination0)),
          d1(_mm_loadu_ps(b.destination1)) {}
};
// Four RGBA8 pixels; lanes of `keep` that are zero leave their pixel.
inline void blend16(const Lanes& l, const Sources& s, uint8_t* d, __m128i keep) {
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    const __m128i R = l.toByte(_mm_add_ps(_mm_mul_ps(s.r, s.fs), _mm_mul_ps(l.channel(old, 0), s.fd)));
    const __m128i G = l.toByte(_mm_add_ps(_mm_mul_ps(s.g, s.fs), _mm_mul_ps(l.channel(old, 8), s.fd)));
    const __m128i B = l.toByte(_mm_add_ps(_mm_mul_ps(s.b, s.fs), _mm_mul_ps(l.channel(old, 16), s.fd)));
    const __m128i A = l.toByte(_mm_add_ps(_mm_mul_ps(s.a, s.fsa), _mm_mul_ps(l.channel(old, 24), s.fda)));
    const __m128i out = _mm_or_si128(_mm_or_si128(R, _mm_slli_epi32(G, 8)),
                                     _mm_or_si128(_mm_slli_epi32(B, 16), _mm_slli_epi32(A, 24)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                     _mm_or_si128(_mm_and_si128(keep, out), _mm_andnot_si128(keep, old)));
}

inline __m128i keepLanes(const uint8_t* keep) {
    uint32_t k;
    std::memcpy(&k, keep, 4);
    const __m128i bytes =
        _mm_setr_epi32(int(k & 0xFF), int(k >> 8 & 0xFF), int(k >> 16 & 0xFF), int(k >> 24));
    return _mm_cmpgt_epi32(bytes, _mm_setzero_si128());
}

// One pixel through the four-lane path: the pixel's channels in lanes.
inline void blend4(const Lanes& l, const Float4& c, uint8_t* d, const Factor (&f)[4]) {
    const __m128 s = l.clamp(_mm_loadu_ps(&c.x));
    const __m128 alpha = _mm_shuffle_ps(s, s, _MM_SHUFFLE(3, 3, 3, 3));
    const ChannelFactors k(f);
    const __m128 fs = _mm_add_ps(k.s0, _mm_mul_ps(k.s1, alpha));
    const __m128 fd = _mm_add_ps(k.d0, _mm_mul_ps(k.d1, alpha));
    uint32_t packed;
    std::memcpy(&packed, d, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(packed)), zero), zero);
    const __m128 dst = _mm_div_ps(_mm_cvtepi32_ps(bytes), l.scale);
    const __m128i i = l.toByte(_mm_add_ps(_mm_mul_ps(s, fs), _mm_mul_ps(dst, fd)));
    const __m128i w = _mm_packs_epi32(i, i);
    packed = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
    std::memcpy(d, &packed, 4);
}

// Eight pixels of one colour at once where the processor has AVX2; the same operations per lane.
#define VX_AVX2 __attribute__((target("avx2")))
VX_AVX2 inline __m256 clamp8(__m256 v) {
    return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1));
}
VX_AVX2 inline __m256i toByte8(__m256 v) {
    const __m256 magic = _mm256_set1_ps(12582912.0f);
    return _mm256_cvttps_epi32(
        _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(clamp8(v), _mm256_set1_ps(255)), magic), magic));
}
VX_AVX2 inline __m256 channel8(__m256i pixels, int shift) {
    const __m256i bytes = _mm256_and_si256(_mm256_srli_epi32(pixels, shift), _mm256_set1_epi32(0xFF));
    return _mm256_div_ps(_mm256_cvtepi32_ps(bytes), _mm256_set1_ps(255));
}
VX_AVX2 inline __m256 factor8(const Factor& k, __m256 alpha) {
    return _mm256_add_ps(_mm256_set1_ps(k.k0), _mm256_mul_ps(_mm256_set1_ps(k.k1), alpha));
}

VX_AVX2 inline __m256i blend8(__m256i old, __m256 rs, __m256 gs, __m256 bs, __m256 as, __m256 fd,
                              __m256 fda) {
    const __m256i R = toByte8(_mm256_add_ps(rs, _mm256_mul_ps(channel8(old, 0), fd)));
    const __m256i G = toByte8(_mm256_add_ps(gs, _mm256_mul_ps(channel8(old, 8), fd)));
    const __m256i B = toByte8(_mm256_add_ps(bs, _mm256_mul_ps(channel8(old, 16), fd)));
    const __m256i A = toByte8(_mm256_add_ps(as, _mm256_mul_ps(channel8(old, 24), fda)));
    return _mm256_or_si256(_mm256_or_si256(R, _mm256_slli_epi32(G, 8)),
                           _mm256_or_si256(_mm256_slli_epi32(B, 16), _mm256_slli_epi32(A, 24)));
}

// A whole run of one colour; the last partial group is read and written through lane masks, so no
// byte past the run is touched.
VX_AVX2 void blendUniform32(const Float4& c, const Factor (&f)[4], const uint8_t* keep, uint8_t* d,
                            uint32_t count) {
    const __m256 r = clamp8(_mm256_set1_ps(c.x)), g = clamp8(_mm256_set1_ps(c.y)),
                 b = clamp8(_mm256_set1_ps(c.z));
    const __m256 a = clamp8(_mm256_set1_ps(c.w));
    const __m256 fs = factor8(f[0], a), fd = factor8(f[1], a), fsa = factor8(f[2], a), fda = factor8(f[3], a);
    const __m256 rs = _mm256_mul_ps(r, fs), gs = _mm256_mul_ps(g, fs), bs = _mm256_mul_ps(b, fs);
    const __m256 as = _mm256_mul_ps(a, fsa);
    for (uint32_t k = 0; k < count; k += 8, keep += 8, d += 32) {
        uint64_t bytes = 0;
        std::memcpy(&bytes, keep, count - k < 8 ? count - k : 8);
        if (bytes == 0) continue;
        const __m256i lanes = _mm256_cmpgt_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(bytes))),
                                                 _mm256_setzero_si256());
        if (count - k >= 8) {
            const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
            const __m256i out = blend8(old, rs, gs, bs, as, fd, fda);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_blendv_epi8(old, out, lanes));
        } else {
            int* p = reinterpret_cast<int*>(d);
            const __m256i old = _mm256_maskload_epi32(p, lanes);
            _mm256_maskstore_epi32(p, lanes, blend8(old, rs, gs, bs, as, fd, fda));
        }
    }
}
#undef VX_AVX2

const bool cHasAVX2 = __builtin_cpu_supports("avx2");

// Whether the `count` colours have the bits of the first. A run of varied colours (text) differs
// at its second, which is looked at alone first; the rest are compared without branches.
bool sameColors(const Float4* source, uint32_t count) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    const auto differ = [&](uint32_t k) {
        return _mm_xor_si128(first, _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + k)));
    };
    const auto none = [](__m128i d) {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())) == 0xFFFF;
    };
    if (count < 2) return true;
    if (!none(differ(1))) return false;
    __m128i any = _mm_setzero_si128();
    for (uint32_t k = 2; k < count; ++k)
        any = _mm_or_si128(any, differ(k));
    return none(any);
}
#endif

} // namespace

void blendPixel(const ColorAttachmentDescriptor& a, const Float4& source, uint8_t* d, uint32_t channels) {
    // A unorm target takes the fragment colour clamped to [0, 1].
    const float s[4] = {clamp01(source.x), clamp01(source.y), clamp01(source.z), clamp01(source.w)};
    if (!a.blendingEnabled) {
        for (uint32_t c = 0; c < channels; ++c)
            d[c] = unormByte(s[c]);
        return;
    }
    const Factor fsr = linear(a.sourceRGB), fdr = linear(a.destinationRGB);
    const float sr = fsr.k0 + fsr.k1 * s[3], dr = fdr.k0 + fdr.k1 * s[3];
    const uint32_t rgb = channels < 3 ? channels : 3;
    for (uint32_t c = 0; c < rgb; ++c)
        d[c] = unormByte(s[c] * sr + (d[c] / 255.0f) * dr);
    if (channels == 4) {
        const Factor fsa = linear(a.sourceAlpha), fda = linear(a.destinationAlpha);
        const float sa = fsa.k0 + fsa.k1 * s[3], da = fda.k0 + fda.k1 * s[3];
        d[3] = unormByte(s[3] * sa + (d[3] / 255.0f) * da);
    }
}

#if defined(__SSE2__)
namespace {
inline Sources splat(const Lanes& l, const Float4& c, const Factor (&f)[4]) {
    return Sources(l, _mm_set1_ps(c.x), _mm_set1_ps(c.y), _mm_set1_ps(c.z), _mm_set1_ps(c.w), f);
}
// The four samples' lanes of a sample mask.
inline __m128i sampleLanes(uint8_t mask) {
    const __m128i bits = _mm_and_si128(_mm_set1_epi32(mask), _mm_setr_epi32(1, 2, 4, 8));
    return _mm_cmpgt_epi32(bits, _mm_setzero_si128());
}
// The bytes a colour blends to whatever is stored, channels in lanes with the operations of blend16;
// false when the stored bytes can change them. Each step of the rule is monotonic in the stored value
// (0 to 1 after division by 255, times a factor that is never negative), so when a stored 0 and a
// stored 255 give the same byte, every stored byte does (an opaque colour drawn over, mostly).
inline bool steadyBytes(const Lanes& l, const Float4& c, const ChannelFactors& f, uint32_t& packed) {
    const __m128 s = l.clamp(_mm_loadu_ps(&c.x));
    const __m128 alpha = _mm_shuffle_ps(s, s, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 fs = _mm_add_ps(f.s0, _mm_mul_ps(f.s1, alpha));
    const __m128 fd = _mm_add_ps(f.d0, _mm_mul_ps(f.d1, alpha));
    const __m128 source = _mm_mul_ps(s, fs);
    // A stored 0 adds 0 x fd, a stored 255 adds 1 x fd.
    const __m128i low = l.toByte(_mm_add_ps(source, _mm_mul_ps(l.zero, fd)));
    const __m128i high = l.toByte(_mm_add_ps(source, fd));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(low, high)) != 0xFFFF) return false;
    const __m128i w = _mm_packs_epi32(low, low);
    packed = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
    return true;
}
// The samples of one pixel set in `mask` take the bytes `packed`.
inline void storeSamples(uint8_t* p, uint8_t mask, uint32_t packed) {
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i keep = sampleLanes(mask);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(p),
        _mm_or_si128(_mm_and_si128(keep, _mm_set1_epi32(int(packed))), _mm_andnot_si128(keep, old)));
}
} // namespace
#endif

void blendSamples(const ColorAttachmentDescriptor& a, const Float4& source, uint8_t mask, uint8_t* d,
                  uint32_t channels) {
    blendSampleSpan(a, &source, &mask, d, 1, channels, true);
}

void blendSampleSpan(const ColorAttachmentDescriptor& a, const Float4* source, const uint8_t* masks,
                     uint8_t* d, uint32_t count, uint32_t channels, bool uniform) {
    blendSampleSpan(resolveBlend(a, channels), source, masks, d, count, uniform);
}

SampleBlend resolveBlend(const ColorAttachmentDescriptor& a, uint32_t channels) {
    SampleBlend b;
    b.attachment = &a;
    b.channels = channels;
    b.lanes = channels == 4 && a.blendingEnabled;
    const Factor rgb[2] = {linear(a.sourceRGB), linear(a.destinationRGB)};
    const Factor alpha[2] = {linear(a.sourceAlpha), linear(a.destinationAlpha)};
    for (uint32_t c = 0; c < 4; ++c) {
        const Factor* f = c < 3 ? rgb : alpha;
        b.source0[c] = f[0].k0, b.source1[c] = f[0].k1;
        b.destination0[c] = f[1].k0, b.destination1[c] = f[1].k1;
    }
    b.sourceOver = true;
    for (uint32_t c = 0; c < 4; ++c)
        b.sourceOver = b.sourceOver && b.source0[c] == 0 && b.source1[c] == 1 && b.destination0[c] == 1 &&
                       b.destination1[c] == -1;
    return b;
}

void blendSampleSpan(const SampleBlend& b, const Float4* source, const uint8_t* masks, uint8_t* d,
                     uint32_t count, bool uniform) {
#if defined(__SSE2__)
    if (b.lanes) {
        const Lanes l;
        const Factor f[4] = {{b.source0[0], b.source1[0]},
                             {b.destination0[0], b.destination1[0]},
                             {b.source0[3], b.source1[3]},
                             {b.destination0[3], b.destination1[3]}};
        const ChannelFactors lanes(b);
        uint32_t packed;
        if (uniform) {
            if (steadyBytes(l, source[0], lanes, packed)) {
                for (uint32_t i = 0; i < count; ++i)
                    if (masks[i]) storeSamples(d + 16 * i, masks[i], packed);
                return;
            }
            const Sources s = splat(l, source[0], f);
            for (uint32_t i = 0; i < count; ++i)
                if (masks[i]) blend16(l, s, d + 16 * i, sampleLanes(masks[i]));
            return;
        }
        // Where the stored samples cannot change the result, the bytes are made once for the pixel.
        for (uint32_t i = 0; i < count; ++i) {
            if (!masks[i]) continue;
            if (steadyBytes(l, source[i], lanes, packed))
                storeSamples(d + 16 * i, masks[i], packed);
            else
                blend16(l, splat(l, source[i], f), d + 16 * i, sampleLanes(masks[i]));
        }
        return;
    }
#endif
    const uint32_t channels = b.channels;
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t k = 0; k < 4; ++k)
            if (masks[i] >> k & 1)
                blendPixel(*b.attachment, source[uniform ? 0 : i], d + (4 * i + k) * channels, channels);
}

void blendSpan(const ColorAttachmentDescriptor& a, const Float4* source, const uint8_t* keep, uint8_t* d,
               uint32_t count, uint32_t channels, bool uniform) {
#if defined(__SSE2__)
    if (channels == 4 && a.blendingEnabled) {
        const Lanes l;
        const Factor f[4] = {linear(a.sourceRGB), linear(a.destinationRGB), linear(a.sourceAlpha),
                             linear(a.destinationAlpha)};
        uint32_t i = 0;
        // A run whose colours are all the same bits takes the one-colour path.
        if (!uniform && count > 0) uniform = sameColors(source, count);
        if (uniform) {
            const Float4& c = source[0];
            if (cHasAVX2) return blendUniform32(c, f, keep, d, count);
            const Sources s(l, _mm_set1_ps(c.x), _mm_set1_ps(c.y), _mm_set1_ps(c.z), _mm_set1_ps(c.w), f);
            for (; i + 4 <= count; i += 4)
                blend16(l, s, d + 4 * i, keepLanes(keep + i));
            for (; i < count; ++i)
                if (keep[i]) blend4(l, c, d + 4 * i, f);
            return;
        }
        for (; i + 4 <= count; i += 4) {
            __m128 r = _mm_loadu_ps(&source[i].x), g = _mm_loadu_ps(&source[i + 1].x);
            __m128 b = _mm_loadu_ps(&source[i + 2].x), al = _mm_loadu_ps(&source[i + 3].x);
            _MM_TRANSPOSE4_PS(r, g, b, al);
            blend16(l, Sources(l, r, g, b, al, f), d + 4 * i, keepLanes(keep + i));
        }
        for (; i < count; ++i)
            if (keep[i]) blend4(l, source[i], d + 4 * i, f);
        return;
    }
#endif
    for (uint32_t i = 0; i < count; ++i)
        if (keep[i]) blendPixel(a, source[uniform ? 0 : i], d + i * channels, channels);
}

} // namespace vx::rk::gpu
