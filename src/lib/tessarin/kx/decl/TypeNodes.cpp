// Type nodes while the expression parser reads a type: fundamental type words, pointer and reference
// modifiers on the operand before them, and cv qualifiers written after a type.
#include "kx/KXParser_.h"

namespace vx {

namespace {

// With GNU's `__int128` and C99's `_Complex`.
constexpr const char* fundamentalWordList[] = {
    "signed", "unsigned", "short",   "long",     "int",      "char",  "double",   "float",    "bool",
    "void",   "wchar_t",  "char8_t", "char16_t", "char32_t", "const", "volatile", "__int128", "_Complex",
};

// The set is built on the first call and kept for the program's life. It holds `const` and
// `volatile` too, so a qualifier between type words does not end the sequence in fundamental().
const CHashSet<cstr>& fundamentalWords() {
    static const CHashSet<cstr> set = [] {
        try {
            CHashSet<cstr> s;
            for (const char* w : fundamentalWordList)
                s.insert(cstr(w));
            return s;
        } catch (...) {
            translateCurrentException();
        }
    }();
    return set;
}

// What a sequence of fundamental words has read so far.
struct FundamentalWords {
    // The base word, empty until one is read; fundamental() puts "int" here before it calls
    // valid() or name().
    cstr result;
    bool signedSeen = false;
    bool unsignedSeen = false;
    bool shortSeen = false;
    bool complexSeen = false;
    unsigned longs = 0;

    bool signOrSize() const noexcept { return signedSeen || unsignedSeen || shortSeen || longs != 0; }
    // Whether the combination names a fundamental type (the table of accepted combinations).
    bool valid() const {
        // `long long long` counts three and fails, as does any mix of `short` and `long`.
        if (longs >= 3 || (longs != 0 && shortSeen)) return false;
        // `_Complex` goes with a floating type only; `__int128` takes a sign but no size.
        if (complexSeen && result != "float" && result != "double") return false;
        // This return has to come before the next test, which lets a sign go only with int, char
        // and double and would reject `unsigned __int128`.
        if (result == "__int128") return !shortSeen && longs == 0;
        if (signOrSize() && result != "int" && result != "char" && result != "double") return false;
        if (result == "char" && (shortSeen || longs != 0)) return false;
        // A single `long` is the one modifier double takes: `long double` passes, `long long
        // double` fails.
        if (result == "double" && (signedSeen || unsignedSeen || shortSeen || longs == 2)) return false;
        return true;
    }
    // Unsignedness is not part of the name: `unsigned long` yields "long", and fundamental()
    // records the sign as a flag in the modifier state.
    cstr name() const {
        if (complexSeen) return "_Complex " + plainName();
        return plainName();
    }
    // A size word replaces the base word, so `short int` gives "short" and `long long int` gives
    // "long long". `signed` shows only for char, because `signed char` is a type of its own while
    // `signed int` is plain int.
    cstr plainName() const {
        if (shortSeen) return "short";
        if (longs == 1 && result == "double") return "long double";
        if (longs == 1) return "long";
        if (longs == 2) return "long long";
        if (result == "char" && signedSeen) return "signed char";
        return result;
    }
};

} // namespace

// Volatile goes on first and so sits inside the pointer part: a volatile base with modifiers "*"
// becomes Type(Qualified(base, {volatile}), flags, "*"). With no flags, modifiers or volatile the
// base comes back unwrapped.
cvar KXParser_::typeNode(cvar base, uint8_t flags, const cstr& modifiers, bool isVolatile) const {
    if (isVolatile) {
        CHashSet<cvar, cvar::cset_hash> qualifiers;
        qualifiers.insert(cvar(cvar::csym("volatile")));
        base = cvar(cvar::cfunc("Qualified", std::move(base), cvar(std::move(qualifiers))));
    }
    if (flags != 0 || !modifiers.empty())
        base = cvar(cvar::cfunc("Type", std::move(base), cvar(int64_t(flags)), cvar(modifiers)));
    return base;
}

// Handles one word per round, starting with the one the caller has already read, and then looks
// ahead for the next. Words may come in any order, since validity is judged only after the last
// one.
cstr KXParser_::fundamental(cstr firstWord, Expr* state) {
    FundamentalWords words;
    cstr word = std::move(firstWord);
    for (;;) {
        if (word == "signed" || word == "unsigned") {
            if (words.signedSeen || words.unsignedSeen) error("conflicting sign specifiers");
            (word == "signed" ? words.signedSeen : words.unsignedSeen) = true;
        } else if (word == "short") {
            if (words.shortSeen) error("duplicate short specifier");
            words.shortSeen = true;
        } else if (word == "long") {
            ++words.longs;
        } else if (word == "_Complex") {
            if (words.complexSeen) error("conflicting type specifiers");
            words.complexSeen = true;
        } else if (word == "const") {
            // Qualifiers go to the modifier state of the expression, not into `words`, so they
            // affect neither the validity check nor the name.
            setModifierField(state, ModPresent, 1);
            setModifierField(state, ModQualifier, 1);
        } else if (word == "volatile") {
            setModifierField(state, ModPresent, 1);
            setModifierField(state, ModVolatile, 1);
        } else {
            if (!words.result.empty()) error("conflicting type specifiers");
            words.result = word;
        }
        // The look-ahead runs on a copy of the position. If the next word is not a fundamental
        // one, pos_ still stands before the blanks and the word is left for the caller.
        uint64_t p = pos_;
        while (isBlank(at(p)))
            ++p;
        const uint64_t end = identifierEnd(p);
        if (end == p) break;
        cstr next = text(p, end);
        if (!fundamentalWords().count(next)) break;
        advanceTo(p, false);
        token(keywordToken, end - p);
        word = std::move(next);
    }
    // Covers `unsigned` or `long` standing alone. A lone `_Complex` also gets "int" here, and
    // valid() then rejects it because it needs float or double.
    if (words.result.empty()) words.result = "int";
    if (!words.valid()) error("invalid fundamental type specifiers");
    if (words.unsignedSeen) {
        setModifierField(state, ModPresent, 1);
        // The flag is or-ed in because the field may already hold other bits, which a plain store
        // would erase.
        setModifierField(state, ModAddressSpace,
                         uint8_t(modifierField(state, ModAddressSpace) | unsignedFlag));
    }
    return words.name();
}

// The state has three slots for modifier characters. When a fourth arrives, the first three are
// folded into a Type node that becomes the new operand: for `T****` the node takes "***" and the
// last star starts again in the first slot.
void KXParser_::addTypeModifier(Expr* state, char c) {
    unsigned slot = ModFirst;
    while (slot < ModFirst + 3 && modifierField(state, slot) != 0)
        ++slot;
    if (slot == ModFirst + 3) {
        uint8_t flags = 0;
        cstr modifiers;
        takeModifiers_(state, flags, modifiers);
        // Folding needs one finished operand to wrap, so pending operators are reduced first;
        // anything other than a single operand is an error.
        reduce_(state->items);
        if (state->items.size() != 1 || isOperatorItem(state->items[0]))
            error("invalid pointer/reference type");
        cvar folded =
            typeNode(std::move(state->items[0]), flags, modifiers, modifierField(state, ModVolatile));
        state->items[0] = std::move(folded);
        // The qualifiers and characters now live in the folded node; left in the state they would
        // be applied a second time to the outer pointer.
        state->modifiers = 0;
        slot = ModFirst;
    }
    setModifierField(state, ModPresent, 1);
    setModifierField(state, slot, uint8_t(c));
}

// Each round takes one qualifier and then the `*` and `&` right after it, wrapping the type from
// the inside out. `T const* volatile` becomes Type(T, PostConst, ""), then a Type with "*" around
// it, then Qualified with volatile outermost. Leading blanks are consumed even when no qualifier
// follows.
cvar KXParser_::typeQualifiers(cvar type) {
    while (isBlank(peek()))
        ++pos_;
    for (;;) {
        if (acceptKeyword(keywordToken, "const")) {
            cvar& target = type.deref();
            if (target.isFunc("Type", 3)) {
                cvar::cfunc& node = target.asFunction();
                // An existing Type node keeps its other flags and gains the const bit, without
                // another layer; flags that are not an integer count as 0.
                const int64_t flags = node.args[1].deref().t_ == cvar::Integer ? node.args[1].deref().i_ : 0;
                node.args[1] = cvar(int64_t(flags | KXTool::Bits::PostConst));
            } else {
                type = cvar(
                    cvar::cfunc("Type", std::move(type), cvar(int64_t(KXTool::Bits::PostConst)), cvar("")));
            }
        } else if (acceptKeyword(keywordToken, "volatile")) {
            CHashSet<cvar, cvar::cset_hash> qualifiers;
            qualifiers.insert(cvar(cvar::csym("volatile")));
            type = cvar(cvar::cfunc("Qualified", std::move(type), cvar(std::move(qualifiers))));
        } else if (acceptKeyword(keywordToken, "__restrict") || acceptKeyword(keywordToken, "__restrict__")) {
            // The GNU spellings of C's restrict qualifier, one node for both.
            CHashSet<cvar, cvar::cset_hash> qualifiers;
            qualifiers.insert(cvar(cvar::csym("__restrict")));
            type = cvar(cvar::cfunc("Qualified", std::move(type), cvar(std::move(qualifiers))));
        } else {
            return type;
        }
        cstr run;
        while (peek() == '*' || peek() == '&') {
            run += char(peek());
            token(typeWordToken, 1);
        }
        // The new pointer layer starts with flags 0, so in `T const* const` the second const sets
        // the bit on this node and not on the one for T.
        if (!run.empty()) type = cvar(cvar::cfunc("Type", std::move(type), cvar(int64_t(0)), cvar(run)));
        while (isBlank(peek()))
            ++pos_;
    }
}

} // namespace vx
