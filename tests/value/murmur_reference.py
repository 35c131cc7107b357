#!/usr/bin/env python3
"""Independent transcription of the published MurmurHash3_x64_128, used to produce the test vectors
of MurmurHashTest.cpp. Run it to print the table; the seed may be 64 bits wide (both halves start
as the whole seed), which for seeds below 2**32 is exactly the published function."""

M = (1 << 64) - 1
C1, C2 = 0x87C37B91114253D5, 0x4CF5AD432745937F


def rotl(x, r):
    return ((x << r) | (x >> (64 - r))) & M


def fmix(k):
    k ^= k >> 33
    k = (k * 0xFF51AFD7ED558CCD) & M
    k ^= k >> 33
    k = (k * 0xC4CEB9FE1A85EC53) & M
    k ^= k >> 33
    return k


def murmur3_x64_128(data: bytes, seed: int):
    h1 = h2 = seed & M
    n = len(data) // 16
    for i in range(n):
        k1 = int.from_bytes(data[16 * i:16 * i + 8], "little")
        k2 = int.from_bytes(data[16 * i + 8:16 * i + 16], "little")
        k1 = (k1 * C1) & M; k1 = rotl(k1, 31); k1 = (k1 * C2) & M; h1 ^= k1
        h1 = rotl(h1, 27); h1 = (h1 + h2) & M; h1 = (h1 * 5 + 0x52DCE729) & M
        k2 = (k2 * C2) & M; k2 = rotl(k2, 33); k2 = (k2 * C1) & M; h2 ^= k2
        h2 = rotl(h2, 31); h2 = (h2 + h1) & M; h2 = (h2 * 5 + 0x38495AB5) & M
    tail = data[16 * n:]
    k1 = int.from_bytes(tail[:8], "little") if tail else 0
    k2 = int.from_bytes(tail[8:], "little") if len(tail) > 8 else 0
    if len(tail) > 8:
        k2 = (k2 * C2) & M; k2 = rotl(k2, 33); k2 = (k2 * C1) & M; h2 ^= k2
    if tail:
        k1 = (k1 * C1) & M; k1 = rotl(k1, 31); k1 = (k1 * C2) & M; h1 ^= k1
    h1 ^= len(data); h2 ^= len(data)
    h1 = (h1 + h2) & M; h2 = (h2 + h1) & M
    h1 = fmix(h1); h2 = fmix(h2)
    h1 = (h1 + h2) & M; h2 = (h2 + h1) & M
    return h1, h2


INPUTS = [b"", b"a", b"abc", b"size", b"Continue", b"The quick brown fox jumps over the lazy dog",
          bytes(range(15)), bytes(range(16)), bytes(range(17)), bytes(range(31)), bytes(range(32)),
          bytes(range(33)), bytes(range(256)), "\u00e9\u4e2d\U0001f600".encode()]
SEEDS = [0, 1, 15, 0x9747B28C, 0xFFFFFFFFFFDE8DDD, 0xFFFFFFFFFFFFFFFF]

if __name__ == "__main__":
    for data in INPUTS:
        for seed in SEEDS:
            h1, h2 = murmur3_x64_128(data, seed)
            lit = "".join("\\x%02x" % b for b in data)
            print('    {std::string("%s", %d), 0x%xULL, 0x%016xULL, 0x%016xULL},' % (lit, len(data), seed, h1, h2))
