// The compact byte encoding of values: the writer in both flavours and the reader.
//
// Every value starts with a lead byte; numbers after it are little-endian.
//   1 none, 2 null, 3 false, 4 true
//   5 int64, 6 float64, 7 string, 8 symbol, 9 vector, 10 function, 11 map, 16 set: a 64-bit value or count
//   12, 13 child buffer, child packed value: a 32-bit child id of the output buffer
//   15 pointer: 64 bits (read back only where pointers are accepted; refused by the writers whose bytes
//     are read back elsewhere)
//   19 positioned: the 64-bit header word, then the value whose tag it carries
//   20-147 the integers 0 to 127; 148, 149, 150 int8, int16, int32; 151 float32
//   152-167 string, 169-184 vector, 186-201 map, 203-218 symbol, 220-235 function: count 0 to 15 in
//     the lead byte; 168, 185, 202, 219, 236 (and 239 for a set): an 8-bit count
//   237, 238 inline buffer, inline packed value: a 32-bit size, then the bytes
// Text follows its length. A function is its name, then a vector of its arguments. A map entry is a key
// length byte (255: a 32-bit length follows), the key and the value. Every other lead byte is invalid.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>

#include "value/Transferable.h"
#include "value/Translated.h"
#include "vx/cvar.h"

namespace vx {

thread_local uint32_t cvar::CReadDepth_::depth_ = 0;
thread_local uint32_t detail::CAcceptPointers::active_ = 0;

namespace {

// The lead bytes, shared by the writer and the reader. A Short... lead is the first of kShortCount
// leads that carry a count; the 64-bit forms are the kind tags.
struct Lead {
    enum : uint8_t {
        None = cvar::None,
        Null = cvar::Null,
        False = 3,
        True = 4,
        Int64 = cvar::Integer,
        Float64 = cvar::Float,
        String64 = cvar::String,
        Symbol64 = cvar::Symbol,
        Vector64 = cvar::Vector,
        Function64 = cvar::Function,
        Map64 = cvar::Map,
        ChildBuffer = cvar::Buffer,
        ChildPacked = cvar::Packed,
        Pointer = cvar::Pointer,
        Set64 = cvar::Set,
        Positioned = 19,
        SmallInt = 20, // 20 to 147: the integers 0 to 127
        SmallIntLast = 147,
        Int8 = 148,
        Int16 = 149,
        Int32 = 150,
        Float32 = 151,
        ShortString = 152,
        String8 = 168,
        ShortVector = 169,
        Vector8 = 185,
        ShortMap = 186,
        Map8 = 202,
        ShortSymbol = 203,
        Symbol8 = 219,
        ShortFunction = 220,
        Function8 = 236,
        InlineBuffer = 237,
        InlinePacked = 238,
        Set8 = 239,
    };
};
constexpr uint8_t kShortCount = 16;
constexpr uint8_t kMapKeyWide = 255; // a map key length byte: a 32-bit length follows
static_assert(Lead::SmallIntLast - Lead::SmallInt == 127);
static_assert(Lead::ShortString + kShortCount == Lead::String8 &&
              Lead::ShortVector + kShortCount == Lead::Vector8 &&
              Lead::ShortMap + kShortCount == Lead::Map8 &&
              Lead::ShortSymbol + kShortCount == Lead::Symbol8 &&
              Lead::ShortFunction + kShortCount == Lead::Function8);

[[noreturn]] void pointerRefused() {
    throw CError(detail::cPointerRefused);
}

[[noreturn]] void nestingTooDeep() {
    throw CError("serialized value nesting exceeds " + std::to_string(cMaxEncodingDepth) + " levels");
}

} // namespace

cvar::CReadDepth_::CReadDepth_() {
    if (depth_ >= limit) nestingTooDeep();
    ++depth_;
}

namespace {

// ---------------------------------------------------------------- writing

// One nesting level of a writing or reading, counted in `depth`. The writer counts levels exactly as the
// reader does, so that whatever it writes can be read back and a cycle of references ends in an error
// instead of unbounded recursion.
class NestingLevel {
public:
    explicit NestingLevel(uint32_t& depth) : depth_(depth) {
        if (depth_ >= cvar::CReadDepth_::limit) nestingTooDeep();
        ++depth_;
    }
    ~NestingLevel() { --depth_; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;

private:
    uint32_t& depth_;
};

// Collects the output in a small stage and hands it to the output buffer in large writes, since each
// write of a buffer checks and grows it.
class Writer {
public:
    static constexpr bool kWrites = true;

    explicit Writer(CBuffer& out) : out_(out) { out.requireOwning_(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    CBuffer& out() noexcept { return out_; }
    // Levels of the value being written; a writing never starts another on its thread.
    uint32_t& depth() noexcept { return depth_; }
    void bytes(const void* data, uint64_t count) {
        if (count == 0) return; // an empty buffer or string may have no storage at all
        if (count > sizeof(stage_) - used_) {
            flush();
            if (count > sizeof(stage_)) return out_.write(data, count);
        }
        std::memcpy(stage_ + used_, data, count);
        used_ += count;
    }
    // A lead byte and up to eight little-endian bytes of a number.
    void lead(uint8_t lead, uint64_t number = 0, unsigned width = 0) {
        if (9 > sizeof(stage_) - used_) flush();
        stage_[used_] = lead;
        std::memcpy(stage_ + used_ + 1, &number, 8); // little-endian host: the low bytes come first
        used_ += 1 + width;
    }
    void flush() {
        out_.write(stage_, used_);
        used_ = 0;
    }

private:
    CBuffer& out_;
    uint32_t depth_ = 0;
    size_t used_ = 0;
    uint8_t stage_[4096];
};

// Walks a value as a writer would and writes nothing: with detail::cRefusePointers it meets every
// refusal of the writer and of a reader in another process.
class Checker {
public:
    static constexpr bool kWrites = false;

    uint32_t& depth() noexcept { return depth_; }
    void bytes(const void*, uint64_t) noexcept {}
    void lead(uint8_t, uint64_t = 0, unsigned = 0) noexcept {}

private:
    uint32_t depth_ = 0;
};

// Runs `write` on a writer over `out`. What was written before a failure still reaches the buffer.
template <class F> void writeTo(CBuffer& out, F&& write) {
    Writer w(out);
    try {
        write(w);
    } catch (...) {
        try {
            w.flush();
        } catch (...) {
        }
        throw;
    }
    w.flush();
}

// The lead bytes of a kind that has a length or count: a short form with the count in the lead byte
// (shortCount of them), an 8-bit form and a 64-bit form.
struct CountForms {
    uint8_t shortBase;
    uint8_t shortCount;
    uint8_t byteLead;
    uint8_t wideLead;
};
constexpr CountForms kStringForms{Lead::ShortString, kShortCount, Lead::String8, Lead::String64};
constexpr CountForms kSymbolForms{Lead::ShortSymbol, kShortCount, Lead::Symbol8, Lead::Symbol64};
constexpr CountForms kFunctionForms{Lead::ShortFunction, kShortCount, Lead::Function8, Lead::Function64};
constexpr CountForms kVectorForms{Lead::ShortVector, kShortCount, Lead::Vector8, Lead::Vector64};
constexpr CountForms kMapForms{Lead::ShortMap, kShortCount, Lead::Map8, Lead::Map64};
constexpr CountForms kSetForms{0, 0, Lead::Set8, Lead::Set64};

template <class W> void storeCount(W& w, const CountForms& forms, uint64_t count) {
    if (count < forms.shortCount)
        w.lead(uint8_t(forms.shortBase + count));
    else if (count <= 255)
        w.lead(forms.byteLead, count, 1);
    else
        w.lead(forms.wideLead, count, 8);
}

template <class W> void storeText(W& w, const CountForms& forms, const cstr& text) {
    storeCount(w, forms, text.size());
    w.bytes(text.data(), text.size());
}

// Integers take the first form whose range holds them; 0 to 127 are a lead byte alone.
struct IntegerForm {
    int64_t min;
    int64_t max;
    uint8_t lead;
    uint8_t width;
};
constexpr IntegerForm kIntegerForms[] = {
    {-128, -1, Lead::Int8, 1},
    {-32768, 32767, Lead::Int16, 2},
    {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), Lead::Int32, 4},
    {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), Lead::Int64, 8},
};

template <class W> void storeInteger(W& w, int64_t n) {
    if (n >= 0 && n <= Lead::SmallIntLast - Lead::SmallInt) return w.lead(uint8_t(Lead::SmallInt + n));
    for (const IntegerForm& form : kIntegerForms)
        if (n >= form.min && n <= form.max) return w.lead(form.lead, uint64_t(n), form.width);
}

template <class W> void storeFloat(W& w, double x) {
    // Only doubles within the binary32 range are narrowed: converting others is undefined.
    if (std::isinf(x) || (!std::isnan(x) && std::fabs(x) <= FLT_MAX)) {
        const float f = float(x);
        if (double(f) == x) {
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            return w.lead(Lead::Float32, bits, 4);
        }
    }
    uint64_t bits;
    std::memcpy(&bits, &x, 8);
    w.lead(Lead::Float64, bits, 8);
}

// Stand-ins for the payloads that a string, symbol, node or buffer value may lack.
const CBuffer& emptyBuffer() {
    static const CBuffer empty;
    return empty;
}
const cstr& emptyText() {
    static const cstr empty;
    return empty;
}

template <unsigned char Flags, class W> void storeWord(W& w, const cvar& v, uint64_t word);
template <unsigned char Flags, class W> void storeKind(W& w, const cvar& v, uint8_t tag);

template <unsigned char Flags, class W> void storeVector_(W& w, const cvar::vector_t* v) {
    storeCount(w, kVectorForms, v ? v->size() : 0);
    if (v)
        for (const cvar& e : *v)
            storeWord<Flags>(w, e, e.h_);
}

template <unsigned char Flags, class W> void storeSet_(W& w, const cvar::set_t* s) {
    storeCount(w, kSetForms, s ? s->size() : 0);
    if (s)
        for (const cvar& e : *s)
            storeWord<Flags>(w, e, e.h_);
}

template <unsigned char Flags, class W> void storeMap_(W& w, const cvar::map_t* m) {
    storeCount(w, kMapForms, m ? m->size() : 0);
    if (!m) return;
    for (const auto& [key, value] : *m) {
        const uint64_t length = key.size();
        if (length < kMapKeyWide)
            w.lead(uint8_t(length));
        else if (length <= std::numeric_limits<uint32_t>::max())
            w.lead(kMapKeyWide, length, 4);
        else
            throw CError("map key too long to serialize");
        w.bytes(key.data(), length);
        storeWord<Flags>(w, value, value.h_);
    }
}

// How the Flags write byte buffers: the bits other than detail::cRefusePointers.
template <unsigned char Flags> constexpr unsigned char kBufferForm = Flags & ~detail::cRefusePointers;

// A buffer or packed value: beside the stream as a child (form 0), as a child that views the value's
// own bytes (form 2: the writer keeps the value alive and unchanged while the child exists) or inline
// (form 1).
template <unsigned char Flags, class W> void storeBuffer_(W& w, uint8_t tag, const CBuffer* buffer) {
    const CBuffer& bytes = buffer ? *buffer : emptyBuffer();
    constexpr unsigned char form = kBufferForm<Flags>;
    if constexpr (!W::kWrites) {
        return;
    } else if constexpr (form == 0 || form == 2) {
        auto copy = form == 0 ? std::make_unique<CBuffer>(bytes) : std::make_unique<CBuffer>(bytes, 0);
        const uint32_t id = w.out().addChild_(copy.get());
        copy.release();
        w.lead(tag, id, 4);
    } else {
        const uint64_t size = bytes.size();
        if (size > std::numeric_limits<uint32_t>::max()) throw CError("buffer too large to serialize");
        w.lead(tag == cvar::Buffer ? Lead::InlineBuffer : Lead::InlinePacked, size, 4);
        w.bytes(bytes.data(), size);
    }
}

// The value by its whole header word: a plain kind tag is written by kind, any other word in the
// positioned form.
template <unsigned char Flags, class W> void storeWord(W& w, const cvar& v, uint64_t word) {
    if (word >= cvar::None && word <= cvar::LastTag) return storeKind<Flags>(w, v, uint8_t(word));
    NestingLevel level(w.depth()); // the positioned form is a level of its own, as on reading
    w.lead(Lead::Positioned, word, 8);
    storeKind<Flags>(w, v, uint8_t(word));
}

template <unsigned char Flags, class W> void storeKind(W& w, const cvar& v, uint8_t tag) {
    // A reference leaves no trace: its target is written in its place and counts its own level.
    // Only buffers the value owns are viewed: a target is copied, as its owner may change it.
    constexpr unsigned char targetFlags = kBufferForm<Flags> == 2 ? Flags & detail::cRefusePointers : Flags;
    if (tag == cvar::Reference) return storeWord<targetFlags>(w, *v.ref_, v.ref_->h_);
    // Every value is a level; only a container holds its level while its elements are written.
    if (w.depth() >= cvar::CReadDepth_::limit) nestingTooDeep();
    switch (tag) {
    case cvar::None:
    case cvar::Null: return w.lead(tag);
    case cvar::Bool: return w.lead(v.b_ ? Lead::True : Lead::False);
    case cvar::Integer: return storeInteger(w, v.i_);
    case cvar::Float: return storeFloat(w, v.d_);
    case cvar::String: return storeText(w, kStringForms, v.s_ ? *v.s_ : emptyText());
    case cvar::Symbol: return storeText(w, kSymbolForms, v.sym_ ? v.sym_->name : emptyText());
    case cvar::Vector: {
        NestingLevel level(w.depth());
        return storeVector_<Flags>(w, v.v_);
    }
    case cvar::Function: {
        NestingLevel level(w.depth());
        storeText(w, kFunctionForms, v.f_ ? v.f_->name : emptyText());
        return storeVector_<Flags>(w, v.f_ ? &v.f_->args : nullptr);
    }
    case cvar::Map: {
        NestingLevel level(w.depth());
        return storeMap_<Flags>(w, v.m_);
    }
    case cvar::Buffer:
    case cvar::Packed: return storeBuffer_<Flags>(w, tag, v.buf_);
    case cvar::Pointer:
        if constexpr ((Flags & detail::cRefusePointers) != 0) pointerRefused();
        return w.lead(Lead::Pointer, reinterpret_cast<uintptr_t>(v.p_), 8);
    case cvar::Set: {
        NestingLevel level(w.depth());
        return storeSet_<Flags>(w, v.set_);
    }
    case cvar::Object: throw CError("object values cannot be serialized");
    default: {
        std::lock_guard lock(_outMutex);
        std::cout
            << "include/vx/cvar:4588: void vx::cvar::store_(CBuffer &, I) const [Flags = (unsigned char)'"
            << (kBufferForm<Flags> == 1 ? "\\x01" : "\\x00")
            << "', I = unsigned char]: int(t_) = " << int(tag) << std::endl;
    }
    }
}

} // namespace

template <unsigned char Flags, class I> void cvar::store_(CBuffer& out, I t) const {
    static_assert(std::is_same_v<I, unsigned long> || std::is_same_v<I, unsigned char>);
    rk::translated([&] {
        writeTo(out, [&](Writer& w) {
            if constexpr (std::is_same_v<I, unsigned long>)
                storeWord<Flags>(w, *this, t);
            else
                storeKind<Flags>(w, *this, t);
        });
    });
}

template void cvar::store_<0, unsigned long>(CBuffer&, unsigned long) const;
template void cvar::store_<0, unsigned char>(CBuffer&, unsigned char) const;
template void cvar::store_<1, unsigned long>(CBuffer&, unsigned long) const;
template void cvar::store_<1, unsigned char>(CBuffer&, unsigned char) const;
template void cvar::store_<2, unsigned long>(CBuffer&, unsigned long) const;
template void cvar::store_<detail::cRefusePointers, unsigned long>(CBuffer&, unsigned long) const;
template void cvar::store_<1 | detail::cRefusePointers, unsigned long>(CBuffer&, unsigned long) const;

void rk::requireTransferable(const cvar& value) {
    rk::translated([&] {
        Checker check;
        storeWord<detail::cRefusePointers>(check, value, value.h_);
    });
}

// ---------------------------------------------------------------- reading

namespace {

// What a lead byte stands for. `width` is the size of the number that follows it (a value, a length or a
// count); a width of 0 means the lead byte carries the number itself, as lead minus `base`.
enum class Op : uint8_t {
    Invalid,
    None,
    Null,
    False,
    True,
    Integer,
    Float32,
    Float64,
    String,
    Symbol,
    Vector,
    Function,
    Map,
    Set,
    ChildBuffer,
    ChildPacked,
    InlineBuffer,
    InlinePacked,
    Pointer,
    Positioned,
};

struct LeadForm {
    Op op = Op::Invalid;
    uint8_t width = 0;
    uint8_t base = 0;
};

constexpr std::array<LeadForm, 256> makeLeadForms() {
    std::array<LeadForm, 256> t{};
    auto one = [&t](int lead, Op op, uint8_t width) { t[lead] = {op, width, 0}; };
    auto range = [&t](int first, int last, Op op) {
        for (int lead = first; lead <= last; ++lead)
            t[lead] = {op, 0, uint8_t(first)};
    };
    auto shortForm = [&range](int first, Op op) { range(first, first + kShortCount - 1, op); };
    one(Lead::None, Op::None, 0);
    one(Lead::Null, Op::Null, 0);
    one(Lead::False, Op::False, 0);
    one(Lead::True, Op::True, 0);
    one(Lead::Int64, Op::Integer, 8);
    one(Lead::Float64, Op::Float64, 8);
    one(Lead::String64, Op::String, 8);
    one(Lead::Symbol64, Op::Symbol, 8);
    one(Lead::Vector64, Op::Vector, 8);
    one(Lead::Function64, Op::Function, 8);
    one(Lead::Map64, Op::Map, 8);
    one(Lead::ChildBuffer, Op::ChildBuffer, 4);
    one(Lead::ChildPacked, Op::ChildPacked, 4);
    one(Lead::Pointer, Op::Pointer, 8);
    one(Lead::Set64, Op::Set, 8);
    one(Lead::Positioned, Op::Positioned, 8);
    range(Lead::SmallInt, Lead::SmallIntLast, Op::Integer);
    one(Lead::Int8, Op::Integer, 1);
    one(Lead::Int16, Op::Integer, 2);
    one(Lead::Int32, Op::Integer, 4);
    one(Lead::Float32, Op::Float32, 4);
    shortForm(Lead::ShortString, Op::String);
    one(Lead::String8, Op::String, 1);
    shortForm(Lead::ShortVector, Op::Vector);
    one(Lead::Vector8, Op::Vector, 1);
    shortForm(Lead::ShortMap, Op::Map);
    one(Lead::Map8, Op::Map, 1);
    shortForm(Lead::ShortSymbol, Op::Symbol);
    one(Lead::Symbol8, Op::Symbol, 1);
    shortForm(Lead::ShortFunction, Op::Function);
    one(Lead::Function8, Op::Function, 1);
    one(Lead::InlineBuffer, Op::InlineBuffer, 4);
    one(Lead::InlinePacked, Op::InlinePacked, 4);
    one(Lead::Set8, Op::Set, 1);
    return t;
}
constexpr std::array<LeadForm, 256> kLeadForms = makeLeadForms();

// Reads straight from the input's memory: its start is looked up once (a view's start takes a lock),
// and the cursor goes back to the input buffer when the reading ends, also when it fails.
class Reader {
public:
    // The thread's level count is looked up once: every value read enters a level of it.
    explicit Reader(CBuffer& in) : in_(in), depth_(cvar::CReadDepth_::depth_) {
        in.require(0); // a cursor outside the buffer fails as any read would
        cursor_ = in.cursor_;
        end_ = in.data() + in.size();
    }
    ~Reader() { in_.cursor_ = cursor_; }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    CBuffer& in() noexcept { return in_; }
    uint32_t& depth() noexcept { return depth_; }
    uint64_t remaining() const noexcept { return uint64_t(end_ - cursor_); }
    // How many of `count` elements, each at least `unit` bytes long, may have room reserved ahead:
    // as many as the remaining bytes not yet promised to other reservations can back, and no more
    // than the pledge limit allows.
    uint64_t backable(uint64_t count, unsigned unit) const noexcept {
        const uint64_t backing = std::min(remaining(), detail::cMaxPledgedBytes);
        return backing > pledged_ ? std::min(count, (backing - pledged_) / unit) : 0;
    }
    void require(uint64_t count) const {
        if (count > remaining()) throw CError("truncated buffer");
    }
    template <class T> T number() {
        require(sizeof(T));
        T v;
        std::memcpy(&v, cursor_, sizeof(T)); // little-endian host
        cursor_ += sizeof(T);
        return v;
    }
    void bytes(void* destination, uint64_t count) {
        require(count);
        if (count) std::memcpy(destination, cursor_, count);
        cursor_ += count;
    }
    // The next `count` bytes, in place; the cursor moves past them.
    const char* take(uint64_t count) {
        require(count);
        const char* at = reinterpret_cast<const char*>(cursor_);
        cursor_ += count;
        return at;
    }

private:
    friend class Pledge;

    CBuffer& in_;
    uint32_t& depth_;
    uint8_t* cursor_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint64_t pledged_ = 0; // input bytes promised to the reserved room of open containers
};

// Room reserved ahead for a container's elements, backed by input bytes that no other reservation
// counts: each reserved slot stands for the `unit` bytes its element will at least take, released
// as that element arrives. The reservations of all open containers together therefore never exceed
// the remaining input nor cMaxPledgedBytes, and over a whole decoding they add up to at most the
// input's length; past its reservation a container grows as its elements arrive. Element room thus
// stays below 16 bytes per input byte plus twice the elements actually read, and a whole decoded
// tree below about 100 bytes per input byte (the smallest values, empty containers and nodes of one
// or two bytes, cost that much each), whatever counts the headers claim.
class Pledge {
public:
    Pledge(Reader& r, uint64_t count, unsigned unit) noexcept
        : r_(r), slots_(r.backable(count, unit)), unit_(unit) {
        r_.pledged_ += slots_ * unit_;
    }
    ~Pledge() { r_.pledged_ -= slots_ * unit_; }
    Pledge(const Pledge&) = delete;
    Pledge& operator=(const Pledge&) = delete;

    uint64_t slots() const noexcept { return slots_; }
    // The next element is about to be read: the bytes backing its slot are no longer promised.
    void arrive() noexcept {
        if (!slots_) return;
        --slots_;
        r_.pledged_ -= unit_;
    }

private:
    Reader& r_;
    uint64_t slots_;
    const unsigned unit_;
};

// A decoded set or map holding more than this many members in one bucket is refused: crafted
// colliding members would make every insertion walk one long chain, in time growing with the square
// of the count. Ordinary members spread over the buckets and never come near it.
template <class Table, class Key> void refuseLongChain(const Table& table, const Key& key) {
    if (table.size() > detail::cMaxCollidingKeys &&
        table.bucket_size(table.bucket(key)) > detail::cMaxCollidingKeys)
        throw CError("too many colliding keys");
}

void restoreValue(Reader& r, cvar& out);

// Every reading below writes into `out`, a null value, and gives it its payload as soon as that is
// made: a container is read straight into its own storage, and whatever a failure leaves half read
// belongs to a value that drops it.

// The unsigned number that follows a lead byte, or the one the lead byte carries.
uint64_t readCount(Reader& r, uint8_t lead, const LeadForm& form) {
    switch (form.width) {
    case 0: return uint64_t(lead - form.base);
    case 1: return r.number<uint8_t>();
    case 4: return r.number<uint32_t>();
    default: return r.number<uint64_t>();
    }
}

int64_t readInteger(Reader& r, uint8_t lead, const LeadForm& form) {
    switch (form.width) {
    case 0: return lead - form.base;
    case 1: return r.number<int8_t>();
    case 2: return r.number<int16_t>();
    case 4: return r.number<int32_t>();
    default: return r.number<int64_t>();
    }
}

void setPayload(cvar& out, uint8_t tag, void* payload) noexcept {
    out.p_ = payload;
    out.h_ = tag;
}

// The length is checked against the input before anything is allocated.
void restoreString(Reader& r, uint64_t length, cvar& out) {
    const char* text = r.take(length);
    setPayload(out, cvar::String, cvar::makeBox_<cstr>(text, length));
}

void restoreSymbol_(Reader& r, uint8_t lead, const LeadForm& form, cvar& out) {
    const uint64_t length = readCount(r, lead, form);
    const char* text = r.take(length);
    setPayload(out, cvar::Symbol, cvar::makeBox_<cvar::csym>(cstr(text, length)));
}

// `count` elements appended to `elements`, each read in place.
void restoreElements(Reader& r, uint64_t count, cvar::vector_t& elements) {
    r.require(count); // every element takes at least one byte
    Pledge pledge(r, count, 1);
    elements.reserve(pledge.slots());
    for (uint64_t i = 0; i < count; ++i) {
        pledge.arrive();
        restoreValue(r, elements.emplace_back());
    }
}

void restoreVector_(Reader& r, uint8_t lead, const LeadForm& form, cvar& out) {
    const uint64_t count = readCount(r, lead, form);
    cvar::vector_t* elements = cvar::makeBox_<cvar::vector_t>();
    setPayload(out, cvar::Vector, elements);
    restoreElements(r, count, *elements);
}

void restoreFunction(Reader& r, uint8_t lead, const LeadForm& form, cvar& out) {
    const uint64_t length = readCount(r, lead, form);
    cstr name(r.take(length), length);
    const uint8_t listLead = r.number<uint8_t>();
    const LeadForm& list = kLeadForms[listLead];
    if (list.op != Op::Vector) throw CError("invalid function argument encoding");
    cvar::vector_t args;
    restoreElements(r, readCount(r, listLead, list), args);
    setPayload(out, cvar::Function, cvar::makeBox_<cvar::cfunc>(std::move(name), std::move(args)));
}

void restoreSet(Reader& r, uint64_t count, cvar& out) {
    r.require(count);
    cvar::set_t* members = cvar::makeBox_<cvar::set_t>();
    setPayload(out, cvar::Set, members);
    Pledge pledge(r, count, 1);
    members->reserve(pledge.slots());
    for (uint64_t i = 0; i < count; ++i) {
        pledge.arrive();
        cvar member;
        restoreValue(r, member);
        const auto [at, added] = members->insert(std::move(member)); // a duplicate is dropped
        if (added) refuseLongChain(*members, *at);
    }
}

void restoreMap(Reader& r, uint64_t count, cvar& out) {
    // Every entry takes at least two bytes: a key length and a value.
    if (count > r.remaining() / 2) throw CError("truncated map");
    cvar::map_t* entries = cvar::makeBox_<cvar::map_t>();
    setPayload(out, cvar::Map, entries);
    Pledge pledge(r, count, 2);
    entries->reserve(pledge.slots());
    for (uint64_t i = 0; i < count; ++i) {
        pledge.arrive();
        uint64_t length = r.number<uint8_t>();
        if (length == kMapKeyWide) length = r.number<uint32_t>();
        // The entry is made with its key and its value read into it. A duplicate key's value is read
        // and dropped: the first stays.
        const auto [at, added] = entries->try_emplace(cstr(r.take(length), length));
        if (!added) {
            cvar dropped;
            restoreValue(r, dropped);
            continue;
        }
        restoreValue(r, at->second);
        refuseLongChain(*entries, at->first);
    }
}

// The child form: the value takes the child out of the input buffer, so each id serves once.
void restoreChild(Reader& r, uint8_t tag, cvar& out) {
    const uint32_t id = r.number<uint32_t>();
    r.in().child(id);
    CBuffer*& slot = r.in().childSlot_(id);
    setPayload(out, tag, slot);
    slot = nullptr;
}

void restoreInline(Reader& r, uint8_t tag, uint64_t length, cvar& out) {
    r.require(length);
    auto bytes = std::make_unique<CBuffer>(length);
    r.bytes(bytes->data(), length);
    setPayload(out, tag, bytes.release());
}

template <class T> void restoreFloat(Reader& r, cvar& out) {
    out = cvar(double(r.number<T>()));
}

void restorePointer(Reader& r, cvar& out) {
    if (!detail::CAcceptPointers::active()) pointerRefused();
    out = cvar::pointer(reinterpret_cast<void*>(r.number<uint64_t>()));
}

void restorePositioned(Reader& r, cvar& out) {
    const uint64_t word = r.number<uint64_t>();
    restoreValue(r, out);
    // The tag comes from the inner value; everything above it from the word.
    out.h_ = (out.h_ & 0xff) | (word & ~uint64_t(0xff));
}

void restoreByLead(Reader& r, uint8_t lead, cvar& out) {
    const LeadForm& form = kLeadForms[lead];
    switch (form.op) {
    case Op::None: out = cvar::none(); return;
    case Op::Null: return;
    case Op::False: out = cvar(false); return;
    case Op::True: out = cvar(true); return;
    case Op::Integer: out = cvar(readInteger(r, lead, form)); return;
    case Op::Float32: return restoreFloat<float>(r, out);
    case Op::Float64: return restoreFloat<double>(r, out);
    case Op::String: return restoreString(r, readCount(r, lead, form), out);
    case Op::Symbol: return restoreSymbol_(r, lead, form, out);
    case Op::Vector: {
        NestingLevel level(r.depth());
        return restoreVector_(r, lead, form, out);
    }
    case Op::Function: {
        NestingLevel level(r.depth());
        return restoreFunction(r, lead, form, out);
    }
    case Op::Map: {
        NestingLevel level(r.depth());
        return restoreMap(r, readCount(r, lead, form), out);
    }
    case Op::Set: {
        NestingLevel level(r.depth());
        return restoreSet(r, readCount(r, lead, form), out);
    }
    case Op::ChildBuffer: return restoreChild(r, cvar::Buffer, out);
    case Op::ChildPacked: return restoreChild(r, cvar::Packed, out);
    case Op::InlineBuffer: return restoreInline(r, cvar::Buffer, readCount(r, lead, form), out);
    case Op::InlinePacked: return restoreInline(r, cvar::Packed, readCount(r, lead, form), out);
    case Op::Pointer: return restorePointer(r, out);
    case Op::Positioned: {
        NestingLevel level(r.depth());
        return restorePositioned(r, out);
    }
    case Op::Invalid: break;
    }
    throw CError("invalid type: " + std::to_string(lead));
}

// One value, one nesting level, on the counter cvar::CReadDepth_ keeps. Only a value that reads
// others inside it (a container, a node, a positioned value) holds its level while it reads them.
void restoreValue(Reader& r, cvar& out) {
    if (r.depth() >= cvar::CReadDepth_::limit) nestingTooDeep();
    restoreByLead(r, r.number<uint8_t>(), out);
}

} // namespace

void cvar::restore_(CBuffer& in) {
    rk::translated([&] {
        cvar v;
        {
            Reader r(in);
            restoreValue(r, v);
        }
        *this = std::move(v);
    });
}

} // namespace vx
