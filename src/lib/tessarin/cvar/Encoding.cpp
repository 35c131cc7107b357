// The compact byte encoding of values: the writer in both flavours and the reader.
#include <array>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>

#include "vx/cvar.h"

namespace vx {

thread_local uint32_t cvar::CReadDepth_::depth_ = 0;
thread_local uint32_t detail::CAcceptPointers::active_ = 0;

namespace {

constexpr uint8_t kFalse = 3;
constexpr uint8_t kTrue = 4;
constexpr uint8_t kPositioned = 19;
constexpr uint8_t kSmallIntBase = 20; // 20 to 147: the integers 0 to 127
constexpr uint8_t kInlineBuffer = 237;
constexpr uint8_t kInlinePacked = 238;
constexpr uint8_t kMapKeyWide = 255;

[[noreturn]] void nestingTooDeep() { throw CError("serialized value nesting exceeds 256 levels"); }

} // namespace

cvar::CReadDepth_::CReadDepth_() {
    if (depth_ >= limit) nestingTooDeep();
    ++depth_;
}

namespace {

// ---------------------------------------------------------------- writing

// The writer counts levels exactly as the reader does, so that whatever it writes can be read back and a
// cycle of references ends in an error instead of unbounded recursion.
class CWriteDepth {
public:
    CWriteDepth() {
        if (depth_ >= cvar::CReadDepth_::limit) nestingTooDeep();
        ++depth_;
    }
    ~CWriteDepth() { --depth_; }
    CWriteDepth(const CWriteDepth&) = delete;
    CWriteDepth& operator=(const CWriteDepth&) = delete;

private:
    static thread_local uint32_t depth_;
};
thread_local uint32_t CWriteDepth::depth_ = 0;

// A lead byte and up to eight little-endian bytes of a number, written in one call.
void emit(CBuffer& out, uint8_t lead, uint64_t number, unsigned width) {
    uint8_t bytes[9];
    bytes[0] = lead;
    std::memcpy(bytes + 1, &number, 8); // little-endian host: the low bytes come first
    out.write(bytes, 1 + width);
}

// The lead bytes of a kind that has a length or count: a short form with the count in the lead byte
// (shortCount of them), an 8-bit form and a 64-bit form.
struct CountForms {
    uint8_t shortBase;
    uint8_t shortCount;
    uint8_t byteLead;
    uint8_t wideLead;
};
constexpr CountForms kStringForms{152, 16, 168, cvar::String};
constexpr CountForms kSymbolForms{203, 16, 219, cvar::Symbol};
constexpr CountForms kFunctionForms{220, 16, 236, cvar::Function};
constexpr CountForms kVectorForms{169, 16, 185, cvar::Vector};
constexpr CountForms kMapForms{186, 16, 202, cvar::Map};
constexpr CountForms kSetForms{0, 0, 239, cvar::Set};

void storeCount(CBuffer& out, const CountForms& forms, uint64_t count) {
    if (count < forms.shortCount)
        emit(out, uint8_t(forms.shortBase + count), 0, 0);
    else if (count <= 255)
        emit(out, forms.byteLead, count, 1);
    else
        emit(out, forms.wideLead, count, 8);
}

void storeText(CBuffer& out, const CountForms& forms, const cstr& text) {
    storeCount(out, forms, text.size());
    out.write(text.data(), text.size());
}

// Integers take the first form whose range holds them; 0 to 127 are a lead byte alone.
struct IntegerForm {
    int64_t min;
    int64_t max;
    uint8_t lead;
    uint8_t width;
};
constexpr IntegerForm kIntegerForms[] = {
    {-128, -1, 148, 1},
    {-32768, 32767, 149, 2},
    {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 150, 4},
    {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), cvar::Integer, 8},
};

void storeInteger(CBuffer& out, int64_t n) {
    if (n >= 0 && n <= 127) return emit(out, uint8_t(kSmallIntBase + n), 0, 0);
    for (const IntegerForm& form : kIntegerForms)
        if (n >= form.min && n <= form.max) return emit(out, form.lead, uint64_t(n), form.width);
}

void storeFloat(CBuffer& out, double x) {
    // Only doubles within the binary32 range are narrowed: converting others is undefined.
    if (std::isinf(x) || (!std::isnan(x) && std::fabs(x) <= FLT_MAX)) {
        const float f = float(x);
        if (double(f) == x) {
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            return emit(out, 151, bits, 4);
        }
    }
    uint64_t bits;
    std::memcpy(&bits, &x, 8);
    emit(out, cvar::Float, bits, 8);
}

const CBuffer& emptyBuffer() {
    static const CBuffer empty;
    return empty;
}

} // namespace

template <unsigned char Flags> static void storeVector_(CBuffer& out, const cvar::vector_t* v) {
    const uint64_t count = v ? v->size() : 0;
    storeCount(out, kVectorForms, count);
    for (uint64_t i = 0; i < count; ++i) (*v)[i].template store_<Flags, unsigned long>(out, (*v)[i].h_);
}

template <unsigned char Flags> static void storeSet_(CBuffer& out, const cvar::set_t* s) {
    storeCount(out, kSetForms, s ? s->size() : 0);
    if (s)
        for (const cvar& e : *s) e.template store_<Flags, unsigned long>(out, e.h_);
}

template <unsigned char Flags> static void storeMap_(CBuffer& out, const cvar::map_t* m) {
    storeCount(out, kMapForms, m ? m->size() : 0);
    if (!m) return;
    for (const auto& [key, value] : *m) {
        const uint64_t length = key.size();
        if (length < kMapKeyWide)
            emit(out, uint8_t(length), 0, 0);
        else if (length <= std::numeric_limits<uint32_t>::max())
            emit(out, kMapKeyWide, length, 4);
        else
            throw CError("map key too long to serialize");
        out.write(key.data(), length);
        value.template store_<Flags, unsigned long>(out, value.h_);
    }
}

// A buffer or packed value: beside the stream as a child (Flags 0) or inline (Flags 1).
template <unsigned char Flags> static void storeBuffer_(CBuffer& out, uint8_t tag, const CBuffer* buffer) {
    const CBuffer& bytes = buffer ? *buffer : emptyBuffer();
    if constexpr (Flags == 0) {
        auto copy = std::make_unique<CBuffer>(bytes);
        out.writeByte(tag);
        const uint32_t id = out.addChild_(copy.get());
        copy.release();
        out.writeNumber<uint32_t>(id);
    } else {
        const uint64_t size = bytes.size();
        if (size > std::numeric_limits<uint32_t>::max()) throw CError("buffer too large to serialize");
        emit(out, tag == cvar::Buffer ? kInlineBuffer : kInlinePacked, size, 4);
        out.write(bytes.data(), size);
    }
}

template <unsigned char Flags, class I> void cvar::store_(CBuffer& out, I t) const {
    if constexpr (std::is_same_v<I, unsigned long>) {
        if (t >= None && t <= LastTag) return store_<Flags, unsigned char>(out, static_cast<unsigned char>(t));
        CWriteDepth level; // the positioned form is a level of its own, as on reading
        emit(out, kPositioned, t, 8);
        store_<Flags, unsigned char>(out, static_cast<unsigned char>(t));
    } else {
        static_assert(std::is_same_v<I, unsigned char>);
        // A reference leaves no trace: its target is written in its place and counts its own level.
        if (t == Reference) return ref_->store_<Flags, unsigned long>(out, ref_->h_);
        CWriteDepth level;
        switch (t) {
        case None:
        case Null: return emit(out, t, 0, 0);
        case Bool: return emit(out, b_ ? kTrue : kFalse, 0, 0);
        case Integer: return storeInteger(out, i_);
        case Float: return storeFloat(out, d_);
        case String: return storeText(out, kStringForms, s_ ? *s_ : cstr());
        case Symbol: return storeText(out, kSymbolForms, sym_ ? sym_->name : cstr());
        case Vector: return storeVector_<Flags>(out, v_);
        case Function:
            storeText(out, kFunctionForms, f_ ? f_->name : cstr());
            return storeVector_<Flags>(out, f_ ? &f_->args : nullptr);
        case Map: return storeMap_<Flags>(out, m_);
        case Buffer:
        case Packed: return storeBuffer_<Flags>(out, t, buf_);
        case Pointer: return emit(out, Pointer, reinterpret_cast<uintptr_t>(p_), 8);
        case Set: return storeSet_<Flags>(out, set_);
        case Object: throw CError("object values cannot be serialized");
        default: {
            std::lock_guard lock(_outMutex);
            std::cout << "include/vx/cvar:4588: void vx::cvar::store_(CBuffer &, I) const [Flags = (unsigned char)'"
                      << (Flags ? "\\x01" : "\\x00") << "', I = unsigned char]: int(t_) = " << int(t) << std::endl;
        }
        }
    }
}

template void cvar::store_<0, unsigned long>(CBuffer&, unsigned long) const;
template void cvar::store_<0, unsigned char>(CBuffer&, unsigned char) const;
template void cvar::store_<1, unsigned long>(CBuffer&, unsigned long) const;
template void cvar::store_<1, unsigned char>(CBuffer&, unsigned char) const;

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
        for (int lead = first; lead <= last; ++lead) t[lead] = {op, 0, uint8_t(first)};
    };
    one(1, Op::None, 0);
    one(2, Op::Null, 0);
    one(3, Op::False, 0);
    one(4, Op::True, 0);
    one(5, Op::Integer, 8);
    one(6, Op::Float64, 8);
    one(7, Op::String, 8);
    one(8, Op::Symbol, 8);
    one(9, Op::Vector, 8);
    one(10, Op::Function, 8);
    one(11, Op::Map, 8);
    one(12, Op::ChildBuffer, 4);
    one(13, Op::ChildPacked, 4);
    one(15, Op::Pointer, 8);
    one(16, Op::Set, 8);
    one(19, Op::Positioned, 8);
    range(20, 147, Op::Integer);
    one(148, Op::Integer, 1);
    one(149, Op::Integer, 2);
    one(150, Op::Integer, 4);
    one(151, Op::Float32, 4);
    range(152, 167, Op::String);
    one(168, Op::String, 1);
    range(169, 184, Op::Vector);
    one(185, Op::Vector, 1);
    range(186, 201, Op::Map);
    one(202, Op::Map, 1);
    range(203, 218, Op::Symbol);
    one(219, Op::Symbol, 1);
    range(220, 235, Op::Function);
    one(236, Op::Function, 1);
    one(237, Op::InlineBuffer, 4);
    one(238, Op::InlinePacked, 4);
    one(239, Op::Set, 1);
    return t;
}
constexpr std::array<LeadForm, 256> kLeadForms = makeLeadForms();

// The unsigned number that follows a lead byte, or the one the lead byte carries.
uint64_t readCount(CBuffer& in, uint8_t lead, const LeadForm& form) {
    switch (form.width) {
    case 0: return uint64_t(lead - form.base);
    case 1: return in.readNumber<uint8_t>();
    case 4: return in.readNumber<uint32_t>();
    default: return in.readNumber<uint64_t>();
    }
}

int64_t readInteger(CBuffer& in, uint8_t lead, const LeadForm& form) {
    switch (form.width) {
    case 0: return lead - form.base;
    case 1: return in.readNumber<int8_t>();
    case 2: return in.readNumber<int16_t>();
    case 4: return in.readNumber<int32_t>();
    default: return in.readNumber<int64_t>();
    }
}

// The length is checked against the input before anything is allocated.
cstr readText(CBuffer& in, uint64_t length) {
    in.require(length);
    cstr text(length, '\0');
    in.read(text.data(), length);
    return text;
}

cvar::vector_t restoreElements(CBuffer& in, uint64_t count) {
    in.require(count); // every element takes at least one byte
    cvar::vector_t elements;
    elements.reserve(count);
    for (uint64_t i = 0; i < count; ++i) elements.emplace_back().restore_(in);
    return elements;
}

cvar restoreVector_(CBuffer& in, uint8_t lead, const LeadForm& form) {
    return cvar(restoreElements(in, readCount(in, lead, form)));
}

cvar restoreSymbol_(CBuffer& in, uint8_t lead, const LeadForm& form) {
    return cvar(cvar::csym(readText(in, readCount(in, lead, form))));
}

cvar restoreFunction(CBuffer& in, uint8_t lead, const LeadForm& form) {
    cstr name = readText(in, readCount(in, lead, form));
    const uint8_t listLead = in.readByte();
    const LeadForm& list = kLeadForms[listLead];
    if (list.op != Op::Vector) throw CError("invalid function argument encoding");
    cvar::vector_t args = restoreElements(in, readCount(in, listLead, list));
    return cvar(cvar::cfunc(std::move(name), std::move(args)));
}

cvar restoreSet(CBuffer& in, uint64_t count) {
    in.require(count);
    cvar::set_t members;
    members.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        cvar member;
        member.restore_(in);
        members.insert(std::move(member)); // a duplicate is dropped: the first stays
    }
    return cvar(std::move(members));
}

cvar restoreMap(CBuffer& in, uint64_t count) {
    // Every entry takes at least two bytes: a key length and a value.
    if (count > (in.size() - in.position()) / 2) throw CError("truncated map");
    cvar::map_t entries;
    entries.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t length = in.readByte();
        if (length == kMapKeyWide) length = in.readNumber<uint32_t>();
        cstr key = readText(in, length);
        cvar value;
        value.restore_(in);
        entries.try_emplace(std::move(key), std::move(value)); // a duplicate key is dropped: the first stays
    }
    return cvar(std::move(entries));
}

// The child form: the value takes the child out of the input buffer, so each id serves once.
cvar restoreChild(CBuffer& in, uint8_t tag) {
    const uint32_t id = in.readNumber<uint32_t>();
    in.child(id);
    CBuffer*& slot = in.childSlot_(id);
    cvar v;
    v.buf_ = slot;
    v.h_ = tag;
    slot = nullptr;
    return v;
}

cvar restoreInline(CBuffer& in, uint8_t tag, uint64_t length) {
    in.require(length);
    auto bytes = std::make_unique<CBuffer>(length);
    in.read(bytes->data(), length);
    cvar v;
    v.buf_ = bytes.release();
    v.h_ = tag;
    return v;
}

template <class T> cvar restoreFloat(CBuffer& in) {
    return cvar(double(in.readNumber<T>()));
}

cvar restorePointer(CBuffer& in) {
    if (!detail::CAcceptPointers::active()) throw CError("pointer values cannot be deserialized");
    return cvar::pointer(reinterpret_cast<void*>(in.readNumber<uint64_t>()));
}

cvar restorePositioned(CBuffer& in) {
    const uint64_t word = in.readNumber<uint64_t>();
    cvar inner;
    inner.restore_(in);
    // The tag comes from the inner value; everything above it from the word.
    inner.h_ = (inner.h_ & 0xff) | (word & ~uint64_t(0xff));
    return inner;
}

cvar restoreByLead(CBuffer& in, uint8_t lead) {
    const LeadForm& form = kLeadForms[lead];
    switch (form.op) {
    case Op::None: return cvar::none();
    case Op::Null: return cvar();
    case Op::False: return cvar(false);
    case Op::True: return cvar(true);
    case Op::Integer: return cvar(readInteger(in, lead, form));
    case Op::Float32: return restoreFloat<float>(in);
    case Op::Float64: return restoreFloat<double>(in);
    case Op::String: return cvar(readText(in, readCount(in, lead, form)));
    case Op::Symbol: return restoreSymbol_(in, lead, form);
    case Op::Vector: return restoreVector_(in, lead, form);
    case Op::Function: return restoreFunction(in, lead, form);
    case Op::Map: return restoreMap(in, readCount(in, lead, form));
    case Op::Set: return restoreSet(in, readCount(in, lead, form));
    case Op::ChildBuffer: return restoreChild(in, cvar::Buffer);
    case Op::ChildPacked: return restoreChild(in, cvar::Packed);
    case Op::InlineBuffer: return restoreInline(in, cvar::Buffer, readCount(in, lead, form));
    case Op::InlinePacked: return restoreInline(in, cvar::Packed, readCount(in, lead, form));
    case Op::Pointer: return restorePointer(in);
    case Op::Positioned: return restorePositioned(in);
    case Op::Invalid: break;
    }
    throw CError("invalid type: " + std::to_string(lead));
}

} // namespace

void cvar::restore_(CBuffer& in) {
    CReadDepth_ level;
    cvar v = restoreByLead(in, in.readByte());
    *this = std::move(v);
}

} // namespace vx
