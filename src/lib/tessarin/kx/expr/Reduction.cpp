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
        // An operator without a line (the class constants) leaves the node unstamped rather than
        // half stamped with the file id alone.
        if (v.line_ != 0 || parser_.lineComments || line == 0) return;
        v.line_ = line;
        v.fileId_ = parser_.fileId;
    }

    void requireOperand(const cvar& item) const {
        if (isOperator(item)) parser_.error("missing operator operand");
    }

    // The node of the operator item `op` over one operand, or over two.
    cvar unary(const cvar& op, uint16_t code, cvar& operand) const {
        requireOperand(operand);
        cvar result = KXParser_::func(code, std::move(operand));
        stamp(result, OperatorDescriptor::of(op)->line_);
        return result;
    }
    cvar binary(const cvar& op, uint16_t code, cvar& left, cvar& right) const {
        requireOperand(left);
        requireOperand(right);
        cvar result = KXParser_::func(code, std::move(left), std::move(right));
        stamp(result, OperatorDescriptor::of(op)->line_);
        return result;
    }

    // Each sweep compacts the items in place, so that a level costs one pass whatever it reduces:
    // the items read so far and their nodes lie together at the start (left to right) or at the end
    // (right to left) of the vector, the unread ones on the other side.

    // Left to right: items [0, w) are done; the item at r is next.
    void leftToRight() {
        const size_t n = size();
        size_t w = 0, r = 0;
        while (r < n) {
            const OperatorDescriptor* d = match(level_, items_[r]);
            if (d && d->arity == OperatorDescriptor::Postfix && w > 0) {
                items_[w - 1] = unary(items_[r], d->code, items_[w - 1]);
                r += 1;
            } else if (d && w > 0 && r + 1 < n) {
                items_[w - 1] = binary(items_[r], d->code, items_[w - 1], items_[r + 1]);
                r += 2;
            } else {
                if (w != r) items_[w] = std::move(items_[r]);
                ++w;
                ++r;
            }
        }
        items_.erase(items_.begin() + ptrdiff_t(w), items_.end());
    }

    // Right to left: items [w, n) are done; the item at i is next.
    //
    // On the level of the conditional, the middle operand of c ? x : y is reduced before its colon,
    // as if parenthesized, so that conditionals and assignments may stand there. A colon whose left
    // operand is not directly preceded by its "?" waits (as its distance from the end, which the
    // reductions to its left do not change) until the sweep reaches that "?".
    void rightToLeft() {
        const size_t n = size();
        const bool conditional = holds(level_, OperatorCode::Select) && holds(level_, OperatorCode::Colon);
        size_t questions = 0;
        if (conditional)
            for (const cvar& item : items_)
                questions += OperatorDescriptor::codeOf(item) == OperatorCode::Select;
        CVector<size_t> waitingColons;
        bool colonBeforeQuestion = false;
        size_t w = n;
        const auto keep = [&](size_t i) {
            --w;
            if (w != i) items_[w] = std::move(items_[i]);
        };
        // The waiting colon at n - distance over its neighbours, all done: the node takes the place
        // of its right operand, and the done items before its left one move up to close the gap.
        const auto bindColon = [&](size_t distance) {
            const size_t colon = n - distance;
            items_[colon + 1] =
                binary(items_[colon], OperatorCode::Colon, items_[colon - 1], items_[colon + 1]);
            std::move_backward(items_.begin() + ptrdiff_t(w), items_.begin() + ptrdiff_t(colon) - 1,
                               items_.begin() + ptrdiff_t(colon) + 1);
            w += 2;
        };

        size_t i = n;
        while (i-- > 0) {
            const OperatorDescriptor* d = match(level_, items_[i]);
            const bool ownColonDone = colonBeforeQuestion;
            colonBeforeQuestion = false;
            if (!d) {
                keep(i);
                continue;
            }
            if (conditional && d->code == OperatorCode::Select) {
                --questions;
                if (!ownColonDone && !waitingColons.empty()) {
                    bindColon(waitingColons.back());
                    waitingColons.pop_back();
                }
            } else if (conditional && d->code == OperatorCode::Colon && i > 0 && w < n &&
                       !isOperator(items_[i - 1])) {
                if (i >= 2 && OperatorDescriptor::codeOf(items_[i - 2]) == OperatorCode::Select) {
                    colonBeforeQuestion = true;
                } else if (questions > 0) {
                    keep(i);
                    waitingColons.push_back(n - w);
                    continue;
                }
            }
            if (d->arity == OperatorDescriptor::Prefix && w < n) {
                items_[w] = unary(items_[i], d->code, items_[w]);
            } else if (i > 0 && w < n) {
                items_[w] = binary(items_[i], d->code, items_[i - 1], items_[w]);
                --i;
            } else {
                keep(i);
            }
        }
        // Colons without a "?" of their own, leftmost first.
        while (!waitingColons.empty()) {
            bindColon(waitingColons.back());
            waitingColons.pop_back();
        }
        items_.erase(items_.begin(), items_.begin() + ptrdiff_t(w));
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
