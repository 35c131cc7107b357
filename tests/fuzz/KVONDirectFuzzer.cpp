// Differential target for the direct KVON reader: every input is read by a parser that tries the
// direct reader first and by one that always runs the expression parser, in plain and in extended
// mode. Any difference aborts: in the value (kinds, headers, payload bits, bytes, the order of map
// entries), in the recorded tokens, or in the error (its kind and its positioned message).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "kx/KXParser_.h"

namespace {

using vx::cvar;

// Exact sameness, stricter than value equality: 0.0 and -0.0, 1 and 1.0, and map orders differ.
bool identical(const cvar& a, const cvar& b) {
    if (a.h_ != b.h_) return false;
    switch (a.t_) {
    case cvar::Bool: return a.b_ == b.b_;
    case cvar::Integer:
    case cvar::Float: return a.i_ == b.i_;
    case cvar::String: return *a.s_ == *b.s_;
    case cvar::Symbol: return a.sym_->name == b.sym_->name;
    case cvar::Vector: {
        if (a.v_->size() != b.v_->size()) return false;
        for (size_t i = 0; i < a.v_->size(); ++i)
            if (!identical((*a.v_)[i], (*b.v_)[i])) return false;
        return true;
    }
    case cvar::Function: {
        if (a.f_->name != b.f_->name || a.f_->args.size() != b.f_->args.size()) return false;
        for (size_t i = 0; i < a.f_->args.size(); ++i)
            if (!identical(a.f_->args[i], b.f_->args[i])) return false;
        return true;
    }
    case cvar::Map: {
        if (a.m_->size() != b.m_->size()) return false;
        for (auto i = a.m_->begin(), j = b.m_->begin(); i != a.m_->end(); ++i, ++j)
            if (i->first != j->first || !identical(i->second, j->second)) return false;
        return true;
    }
    case cvar::Set: return *a.set_ == *b.set_;
    default: return a.i_ == b.i_;
    }
}

struct Outcome {
    std::optional<cvar> value;
    bool parseError = false;
    std::string message;
    vx::CVector<vx::detail::ParseToken> tokens;
};

template <uint8_t Mode> Outcome read(vx::KXParser_& parser, const uint8_t* data, size_t size) {
    Outcome outcome;
    try {
        outcome.value = parser.parseBuffer<Mode>(reinterpret_cast<const char*>(data), size, vx::cstr());
    } catch (const vx::CParseError& e) {
        outcome.parseError = true;
        outcome.message = e.message();
    } catch (const vx::CError& e) {
        outcome.message = e.message();
    }
    outcome.tokens = parser.tokens();
    return outcome;
}

bool sameTokens(const Outcome& a, const Outcome& b) {
    if (a.tokens.size() != b.tokens.size()) return false;
    for (size_t i = 0; i < a.tokens.size(); ++i)
        if (a.tokens[i].word != b.tokens[i].word || a.tokens[i].length != b.tokens[i].length) return false;
    return true;
}

template <uint8_t Mode> void compare(const uint8_t* data, size_t size) {
    static vx::KXParser_ direct;
    static vx::KXParser_ general;
    general.directKVON = false;
    const Outcome a = read<Mode>(direct, data, size);
    const Outcome b = read<Mode>(general, data, size);
    if (a.value.has_value() != b.value.has_value()) std::abort();
    if (a.value ? !identical(*a.value, *b.value) : a.parseError != b.parseError || a.message != b.message)
        std::abort();
    if (!sameTokens(a, b)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    compare<1>(data, size);
    compare<3>(data, size);
    return 0;
}
