// Encoding and decoding of representative value trees, side by side with msgpack-c on the same data,
// and decoding beside nlohmann::json reading that MessagePack into its own tree.
// Each benchmark reports the bytes it produced ("bytes") and its throughput over those bytes.
#include <benchmark/benchmark.h>

#include <msgpack.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "vx/cvar.h"

namespace {

using vx::cstr;
using vx::cvar;

// ---------------------------------------------------------------- the trees

cvar configMap() {
    cvar::map_t server{{cstr("host"), cvar("db.internal.example")},
                       {cstr("port"), cvar(5432)},
                       {cstr("tls"), cvar(true)},
                       {cstr("timeout"), cvar(2.5)},
                       {cstr("pool"), cvar(cvar::map_t{{cstr("min"), cvar(2)}, {cstr("max"), cvar(64)}})}};
    cvar::vector_t paths;
    for (int i = 0; i < 12; ++i)
        paths.push_back(cvar(cstr("/var/lib/tessarin/store" + std::to_string(i))));
    // The nested map and the vector are moved in, so they are not used after this. The limit is 8
    // x 2^30 = 8,589,934,592; without the cast to int64_t the shift would overflow an int.
    cvar::map_t m{{cstr("name"), cvar("production")},
                  {cstr("server"), cvar(std::move(server))},
                  {cstr("paths"), cvar(std::move(paths))},
                  {cstr("debug"), cvar(false)},
                  {cstr("memoryLimit_"), cvar(int64_t(8) << 30)},
                  {cstr("ratio"), cvar(0.125)}};
    // With the six entries above this makes 36, and the added values run from 0 to 29 x 37 = 1073.
    for (int i = 0; i < 30; ++i)
        m.emplace(cstr("option" + std::to_string(i)), cvar(i * 37));
    return cvar(std::move(m));
}

cvar tableRow() {
    return cvar({cvar(int64_t(1234567)), cvar("Ada Lovelace"), cvar("ada@example.org"), cvar(36),
                 cvar(1815.12), cvar(true), cvar(), cvar("London"), cvar(int64_t(1700000000)), cvar(-3),
                 cvar(0.1), cvar("notes")});
}

// Each level holds two subtrees, one directly under "Add" and one inside its "Call". Depth 10
// therefore gives 2^10 = 1024 "Name" leaves and 1023 nodes each of "Add" and "Call". The recursion
// doubles the tree with every further level.
cvar nodeTree(int depth) {
    cvar v;
    if (depth == 0) {
        v = cvar(cvar::cfunc("Name", cvar(cvar::csym("identifier"))));
    } else {
        v = cvar(cvar::cfunc(
            "Add", nodeTree(depth - 1),
            cvar::cfunc("Call", cvar(cvar::csym("f")), nodeTree(depth - 1), cvar(int64_t(depth)))));
    }
    // Set on the node this call returns, so lines run from 100 at the leaves to 110 at the root of
    // a tree of depth 10. The inner "Call" gets no position here. Only the line goes into the
    // MessagePack form.
    v.fileId_ = 1;
    v.line_ = uint32_t(100 + depth);
    return v;
}

cvar millionIntegers() {
    cvar::vector_t v;
    v.reserve(1000000);
    // A 64-bit xorshift generator with a fixed start, so each run encodes the same numbers. The
    // start must not be zero, because zero would stay zero through all three steps.
    uint64_t x = 88172645463325252ULL;
    for (int i = 0; i < 1000000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // A mix of widths, small numbers most common.
        const int shift = int(x % 4) * 16 + int(x % 7);
        // Keeps the top `shift` bits of x, at most 3 x 16 + 6 = 54, so the result is never
        // negative. With x % 4 = 1 and x % 7 = 3 the shift is 19 and the value lies below 2^19 =
        // 524,288. The minimum of 1 avoids a shift by 64, which is undefined.
        v.push_back(cvar(int64_t(x >> (64 - std::max(shift, 1)))));
    }
    return cvar(std::move(v));
}

// The first call builds all four trees, the million integers included, and later calls only index
// them. The benchmarks call it before their loops, so the building is not timed. The order must
// match kNames, and `which` is not checked: it has to be 0 to 3.
const cvar& tree(int which) {
    static const cvar trees[] = {configMap(), tableRow(), nodeTree(10), millionIntegers()};
    return trees[which];
}

// ---------------------------------------------------------------- msgpack form of the same data

// Nodes become [name, line, arguments...], symbols strings; the rest maps one to one.
void packValue(msgpack::packer<msgpack::sbuffer>& pk, const cvar& v) {
    switch (v.tag()) {
    // Both kinds of empty value become nil, so the MessagePack form cannot tell them apart.
    case cvar::None:
    case cvar::Null: pk.pack_nil(); break;
    case cvar::Bool: v.b_ ? pk.pack_true() : pk.pack_false(); break;
    case cvar::Integer: pk.pack_int64(v.i_); break;
    case cvar::Float: pk.pack_double(v.d_); break;
    case cvar::String:
        pk.pack_str(uint32_t(v.s_->size())).pack_str_body(v.s_->data(), uint32_t(v.s_->size()));
        break;
    case cvar::Symbol:
        pk.pack_str(uint32_t(v.sym_->name.size()))
            .pack_str_body(v.sym_->name.data(), uint32_t(v.sym_->name.size()));
        break;
    case cvar::Vector:
        // An array header announces its number of elements, so exactly that many values must
        // follow. Each recursive call therefore has to write one value, whatever it is given.
        pk.pack_array(uint32_t(v.v_->size()));
        for (const cvar& e : *v.v_)
            packValue(pk, e);
        break;
    case cvar::Function:
        // The two extra elements are the name and the line. A "Call" with its three arguments
        // becomes an array of five.
        pk.pack_array(uint32_t(v.f_->args.size() + 2));
        pk.pack_str(uint32_t(v.f_->name.size()))
            .pack_str_body(v.f_->name.data(), uint32_t(v.f_->name.size()));
        pk.pack_uint32(v.line_);
        for (const cvar& e : v.f_->args)
            packValue(pk, e);
        break;
    case cvar::Map:
        pk.pack_map(uint32_t(v.m_->size()));
        for (const auto& [k, e] : *v.m_) {
            pk.pack_str(uint32_t(k.size())).pack_str_body(k.data(), uint32_t(k.size()));
            packValue(pk, e);
        }
        break;
    // Any other tag still writes one value, which keeps the counts announced by the enclosing
    // arrays and maps right.
    default: pk.pack_nil(); break;
    }
}

// ---------------------------------------------------------------- benchmarks

const char* const kNames[] = {"config map", "table row", "node tree", "million integers"};

// Takes the bytes of one iteration and multiplies them by the iteration count, so it belongs after
// the timed loop. The benchmark's argument picks the label by the same index that picked the tree.
void report(benchmark::State& state, uint64_t bytes, bool throughput = true) {
    state.counters["bytes"] = double(bytes);
    if (throughput) state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.SetLabel(kNames[state.range(0)]);
}

void encodeTessarin(benchmark::State& state) {
    const cvar& v = tree(int(state.range(0)));
    uint64_t bytes = 0;
    vx::CBuffer out; // reused, as a sender reuses its buffer: the array keeps its capacity
    for (auto _ : state) {
        // Drops the bytes of the previous iteration; otherwise the output would grow and `bytes`
        // would count every round so far.
        out.resize(0);
        v.store_<1, unsigned long>(out, v.h_);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, bytes);
}

void decodeTessarin(benchmark::State& state) {
    const cvar& v = tree(int(state.range(0)));
    vx::CBuffer in;
    // Encoded once outside the timed loop, so the loop measures decoding alone. Each iteration
    // rewinds the buffer and restores into a new value, whose destruction is timed as well.
    v.store_<1, unsigned long>(in, v.h_);
    for (auto _ : state) {
        in.seek(0);
        cvar back;
        back.restore_(in);
        benchmark::DoNotOptimize(back.i_);
    }
    report(state, in.size());
}

void encodeMsgpack(benchmark::State& state) {
    const cvar& v = tree(int(state.range(0)));
    uint64_t bytes = 0;
    msgpack::sbuffer out;
    for (auto _ : state) {
        out.clear();
        msgpack::packer<msgpack::sbuffer> pk(out);
        packValue(pk, v);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, bytes);
}

void decodeMsgpack(benchmark::State& state) {
    const cvar& v = tree(int(state.range(0)));
    msgpack::sbuffer in;
    msgpack::packer<msgpack::sbuffer> pk(in);
    packValue(pk, v);
    for (auto _ : state) {
        // The handle owns the memory of the decoded objects, so freeing them is part of each
        // iteration, as it is for the other decoders.
        msgpack::object_handle handle = msgpack::unpack(in.data(), in.size());
        benchmark::DoNotOptimize(handle.get().type);
    }
    report(state, in.size());
}

// nlohmann::json reading the MessagePack form of the same tree into its own tree, maps included.
void decodeNlohmann(benchmark::State& state) {
    const cvar& v = tree(int(state.range(0)));
    msgpack::sbuffer in;
    msgpack::packer<msgpack::sbuffer> pk(in);
    packValue(pk, v);
    // The buffer hands out char, while the JSON reader is given its MessagePack input as a range
    // of unsigned bytes.
    const auto* first = reinterpret_cast<const uint8_t*>(in.data());
    for (auto _ : state) {
        nlohmann::json back = nlohmann::json::from_msgpack(first, first + in.size());
        benchmark::DoNotOptimize(back.is_null());
    }
    report(state, in.size());
}

// The packed form of the same trees: encoding plus zlib, and back.
void packTessarin(benchmark::State& state) {
    const cvar& v = tree(int(state.range(0)));
    uint64_t bytes = 0;
    for (auto _ : state) {
        // Packing and unpacking change the value in place, so each iteration works on a copy and
        // leaves the shared tree alone; the copy is timed too. The size must be read between the
        // two calls, while the value is still a buffer.
        cvar p = v;
        p.pack(-1);
        bytes = p.asBuffer().size();
        p.unpack();
        benchmark::DoNotOptimize(p.i_);
    }
    // No throughput is reported, because one iteration covers both directions and a single rate
    // would describe neither.
    report(state, bytes, false);
}

// DenseRange includes its upper end, so the arguments are the indices 0 to 3 of the trees. Adding
// a tree means extending the array in tree(), kNames and these ranges together.
BENCHMARK(encodeTessarin)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(encodeMsgpack)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(decodeTessarin)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(decodeMsgpack)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(decodeNlohmann)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(packTessarin)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
