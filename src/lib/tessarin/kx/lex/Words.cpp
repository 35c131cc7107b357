// What a bare word stands for, whether the parse lies inside a map literal, and whether a byte ends
// an operand so that the next token attaches to it.
#include "kx/KXParser_.h"

namespace vx {

namespace {

enum class WordKind : uint8_t { True, False, Null, None };

struct LiteralWord {
    cuint128 hash;
    WordKind kind;
};

template <size_t N> LiteralWord literalWord(const char (&word)[N], WordKind kind) noexcept {
    return LiteralWord{cMurmurHash3(word, N - 1, cSymbolSeed), kind};
}

const LiteralWord literalWords[] = {
    literalWord("true", WordKind::True),
    literalWord("false", WordKind::False),
    literalWord("null", WordKind::Null),
    literalWord("none", WordKind::None),
};

} // namespace

cvar KXParser_::wordValue(cstr&& word) const {
    cvar::csym symbol(std::move(word));
    for (const LiteralWord& literal : literalWords) {
        if (literal.hash != symbol.hash) continue;
        switch (literal.kind) {
        case WordKind::True: return cvar(true);
        case WordKind::False: return cvar(false);
        case WordKind::Null: return cvar();
        case WordKind::None: return cvar::none();
        }
    }
    return cvar(std::move(symbol));
}

bool KXParser_::inMapState() const noexcept {
    if (kvonMode) return true;
    if (stack_.size() < 2) return false;
    for (size_t i = stack_.size() - 1; i-- > 0;)
        if (stack_[i]->kind == 3) return true;
    return false;
}

} // namespace vx
