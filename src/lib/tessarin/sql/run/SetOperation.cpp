// Running a set operation as a chain of pull operators: INTERSECT binding tighter than UNION and
// EXCEPT, left to right, then the ORDER BY and LIMIT of the whole result.
#include "sql/plan/SetOperation.h"

#include <utility>

#include "sql/base/EngineState.h"
#include "sql/base/ValueConversion.h"
#include "sql/run/ResultOperators.h"

namespace vx::rk {

// A branch's rows: its plan's stream, or where it has none its rows run whole at the first pull. The
// names and types that its run gives go to `header` when one is given, the types completed from the
// rows as they pass.
class SetOperation::BranchRows final : public RowOperator {
public:
    BranchRows(const QueryPlan& plan, const Row& outer, detail::ResultSet* header)
        : plan_(plan), outer_(outer), header_(header ? header : &own_) {
        header_->names = plan.names;
        header_->types = plan.types;
        header_->types.resize(std::max(header_->types.size(), plan.names.size()), cstr("var"));
        watching_ = header != nullptr;
    }

    bool next(Row& row) override {
        if (!rows_) {
            if (plan_.open) {
                rows_ = plan_.open(outer_);
            } else {
                detail::ResultSet result = plan_.run(outer_);
                header_->names = std::move(result.names);
                header_->types = std::move(result.types);
                rows_ = resultRows(std::move(result.rows));
                watching_ = false;
            }
        }
        if (!rows_->next(row)) return false;
        if (watching_) watch(row);
        return true;
    }

private:
    // A column typed "var" takes the type of its first value that is not null.
    void watch(const Row& row) {
        watching_ = false;
        std::vector<cstr>& types = header_->types;
        for (size_t i = 0; i < types.size(); ++i) {
            if (types[i] != "var") continue;
            static const cvar missing;
            const cvar& value = i < row.size() ? row[i] : missing;
            const cvar& level = value.tag() == cvar::Reference ? *value.ref_ : value;
            if (level.tag() == cvar::Null)
                watching_ = true;
            else
                types[i] = valueTypeName(value);
        }
    }

    const QueryPlan& plan_;
    const Row outer_;
    detail::ResultSet own_;
    detail::ResultSet* header_;
    std::unique_ptr<RowOperator> rows_;
    bool watching_ = true;
};

std::unique_ptr<RowOperator> SetOperation::openRows(const Row& outer, detail::ResultSet* header) const {
    const auto branch = [&](const Step& step) -> std::unique_ptr<RowOperator> {
        return std::make_unique<BranchRows>(*step.plan, outer, std::exchange(header, nullptr));
    };
    const auto term = [&](const std::vector<Step>& steps) {
        std::unique_ptr<RowOperator> rows = branch(steps[0]);
        for (size_t i = 1; i < steps.size(); ++i)
            rows = matchedRows(std::move(rows), branch(steps[i]), true, steps[i].all);
        return rows;
    };
    std::unique_ptr<RowOperator> merged = term(terms[0]);
    for (size_t t = 1; t < terms.size(); ++t) {
        const int op = termOps[t];
        const bool all = op % 2 == 1;
        if (op / 2 == 0) {
            merged = concatenated(std::move(merged), term(terms[t]));
            if (!all) merged = distinctRows(std::move(merged));
        } else {
            merged = matchedRows(std::move(merged), term(terms[t]), false, all);
        }
    }
    GatheringOperator* gathering = nullptr;
    if (!items.empty()) {
        std::vector<OrderKey> order;
        std::vector<uint64_t> columns;
        for (const SetOrderItem& item : items) {
            order.push_back({item.descending, item.nullsFirst, item.nullsGiven});
            columns.push_back(item.column);
        }
        merged = sortedByColumns(std::move(merged), std::move(columns), std::move(order));
        gathering = static_cast<GatheringOperator*>(merged.get());
    }
    return offsetLimit(std::move(merged), limit, gathering);
}

std::unique_ptr<RowOperator> SetOperation::open(const Row& outer) const {
    return openRows(outer, nullptr);
}

detail::ResultSet SetOperation::run(const Row& outer) const {
    // The names and types of the first branch as its run gives them, then of the rows.
    detail::ResultSet merged;
    std::unique_ptr<RowOperator> rows = openRows(outer, &merged);
    merged.rows = collectRows(*rows);
    EngineState::completeTypes(merged);
    return merged;
}

} // namespace vx::rk
