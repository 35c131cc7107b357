// The operator reduction: one sweep per level of the operator table over an expression's items,
// replacing each operator and its operands by the node built for them, in place.
#include "kx/KXParser_.h"

namespace vx {

namespace {

bool isOperator(const cvar& item) noexcept {
    return OperatorDescriptor::of(item) != nullptr;
}

const OperatorDescriptor* match(const OperatorLevel& level, const cvar& item) noexcept {
    const uint16_t code = OperatorDescriptor::codeOf(item);
    if (!code) return nullptr;
    for (const OperatorDescriptor& d : level.descriptors)
        if (d.code == code) return &d;
    return nullptr;
}

bool holds(const OperatorLevel& level, uint16_t code) noexcept {
    for (const OperatorDescriptor& d : level.descriptors)
        if (d.code == code) return true;
    return false;
}

class LevelSweep {
public:
    LevelSweep(const KXParser_& parser, cvar::vector_t& items, const OperatorLevel& level)
        : parser_(parser), items_(items), level_(level) {}

    void run() { level_.rightToLeft ? rightToLeft() : leftToRight(); }

private:
    const KXParser_& parser_;
    cvar::vector_t& items_;
    const OperatorLevel& level_;

    size_t size() const noexcept { return items_.size(); }

    // Gives a new node the line of its operator, and the file id unless it has a position already.
    void stamp(cvar& result, uint32_t line) const noexcept {
        cvar& v = result.t_ == cvar::Reference ? *result.ref_ : result;
        if (v.t_ == cvar::None) {
            if (v.fileId_ != 0) v.line_ = line;
            return;
        }
        if (v.line_ != 0 || parser_.lineComments) return;
        v.line_ = line;
        v.fileId_ = parser_.fileId;
    }

    void requireOperand(size_t i) const {
        if (isOperator(items_[i])) parser_.error("missing operator operand");
    }

    // The operator at i over the item after it; the node takes the operator's place.
    void prefixAt(size_t i, uint16_t code) {
        requireOperand(i + 1);
        const uint32_t line = OperatorDescriptor::of(items_[i])->line_;
        cvar result = KXParser_::func(code, std::move(items_[i + 1]));
        stamp(result, line);
        items_[i] = std::move(result);
        items_.erase(items_.begin() + ptrdiff_t(i) + 1);
    }

    // The operator at i over the item before it; the node takes the operand's place.
    void postfixAt(size_t i, uint16_t code) {
        requireOperand(i - 1);
        const uint32_t line = OperatorDescriptor::of(items_[i])->line_;
        cvar result = KXParser_::func(code, std::move(items_[i - 1]));
        stamp(result, line);
        items_[i - 1] = std::move(result);
        items_.erase(items_.begin() + ptrdiff_t(i));
    }

    // The operator at i over its two neighbours; the node ends at i - 1.
    void binaryAt(size_t i, uint16_t code) {
        requireOperand(i - 1);
        requireOperand(i + 1);
        const uint32_t line = OperatorDescriptor::of(items_[i])->line_;
        cvar result = KXParser_::func(code, std::move(items_[i - 1]), std::move(items_[i + 1]));
        stamp(result, line);
        items_[i - 1] = std::move(result);
        items_.erase(items_.begin() + ptrdiff_t(i), items_.begin() + ptrdiff_t(i) + 2);
    }

    void leftToRight() {
        size_t i = 0;
        while (i < size()) {
            const OperatorDescriptor* d = match(level_, items_[i]);
            if (d && d->arity == OperatorDescriptor::Postfix && i > 0) {
                postfixAt(i, d->code);
            } else if (d && i > 0 && i + 1 < size()) {
                binaryAt(i, d->code);
            } else {
                ++i;
            }
        }
    }

    // On the level of the conditional, the middle operand of c ? x : y is reduced before its colon,
    // as if parenthesized, so that conditionals and assignments may stand there. A colon whose left
    // operand is not directly preceded by its "?" waits (as its distance from the end, which the
    // reductions to its left do not change) until the sweep reaches that "?".
    void rightToLeft() {
        const bool conditional = holds(level_, OperatorCode::Select) && holds(level_, OperatorCode::Colon);
        size_t questions = 0;
        if (conditional)
            for (const cvar& item : items_)
                questions += OperatorDescriptor::codeOf(item) == OperatorCode::Select;
        CVector<size_t> waitingColons;
        bool colonBeforeQuestion = false;

        size_t i = size();
        while (i-- > 0) {
            const OperatorDescriptor* d = match(level_, items_[i]);
            const bool ownColonDone = colonBeforeQuestion;
            colonBeforeQuestion = false;
            if (!d) continue;
            if (conditional && d->code == OperatorCode::Select) {
                --questions;
                if (!ownColonDone && !waitingColons.empty()) {
                    const size_t colon = size() - waitingColons.back();
                    waitingColons.pop_back();
                    binaryAt(colon, OperatorCode::Colon);
                }
            } else if (conditional && d->code == OperatorCode::Colon && i > 0 && i + 1 < size() &&
                       !isOperator(items_[i - 1])) {
                if (i >= 2 && OperatorDescriptor::codeOf(items_[i - 2]) == OperatorCode::Select) {
                    colonBeforeQuestion = true;
                } else if (questions > 0) {
                    waitingColons.push_back(size() - i);
                    continue;
                }
            }
            if (d->arity == OperatorDescriptor::Prefix && i + 1 < size()) {
                prefixAt(i, d->code);
            } else if (i > 0 && i + 1 < size()) {
                binaryAt(i, d->code);
                --i;
            }
        }
        // Colons without a "?" of their own, leftmost first.
        while (!waitingColons.empty()) {
            const size_t colon = size() - waitingColons.back();
            waitingColons.pop_back();
            binaryAt(colon, OperatorCode::Colon);
        }
    }
};

} // namespace

void KXParser_::reduce_(cvar::vector_t& items) {
    if (kvonMode) {
        unsigned long position = 0;
        cvar result = reduceKVON(items, position, 16, 0);
        items.clear();
        items.push_back(std::move(result));
        return;
    }
    for (const OperatorLevel& level : operators)
        LevelSweep(*this, items, level).run();
}

} // namespace vx
