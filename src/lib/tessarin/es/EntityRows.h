// The rows of the entity store's six tables and their indexes, in index-number order.
#pragma once

#include <tuple>

#include "es/CTable.h"

namespace vx {

namespace detail {
// Relationships and attributes: [row id, id, name].
template <const char* Name> struct NamedRow : CRow<3> {
    using RowId = unsigned int;
    using Keys = std::tuple<FieldKey<unsigned int, 1>, TextHashKey<2>>;
    static constexpr const char* name() { return Name; }
};
// Float and integer values: [row id, attribute, entry, value].
template <const char* Name, class V> struct NumberValueRow : CRow<4> {
    using RowId = unsigned long long;
    using Keys = std::tuple<FieldKey<unsigned long long, 2>, FieldKey<unsigned int, 1>, GroupKey<V, 3, 1>,
                            GroupKey<V, 3, 1, 2>>;
    static constexpr const char* name() { return Name; }
};
inline constexpr char kRelationshipName[] = "TRelationship";
inline constexpr char kAttributeName[] = "TAttribute";
inline constexpr char kFloatValueName[] = "TFloatValue";
inline constexpr char kIntValueName[] = "TIntValue";
} // namespace detail

struct TRelationship : detail::NamedRow<detail::kRelationshipName> {};
struct TAttribute : detail::NamedRow<detail::kAttributeName> {};

// [row id, relationship, from entry, to entry, weight].
struct TRelation : CRow<5> {
    using RowId = unsigned long long;
    using Keys = std::tuple<detail::FieldKey<unsigned int, 1>, detail::FieldKey<unsigned long long, 2>,
                            detail::FieldKey<unsigned long long, 3>, detail::GroupKey<double, 4, 1, 2>,
                            detail::GroupKey<double, 4, 1, 3>, detail::GroupKey<double, 4, 1, 2, 3>>;
    static constexpr const char* name() { return "TRelation"; }
};

struct TFloatValue : detail::NumberValueRow<detail::kFloatValueName, double> {};
struct TIntValue : detail::NumberValueRow<detail::kIntValueName, long long> {};

// [row id, attribute, entry, any value]; index 2 groups by the value's hash, index 3 by the entry.
struct TVarValue : CRow<4> {
    using RowId = unsigned long long;
    using Keys = std::tuple<detail::FieldKey<unsigned long long, 2>, detail::FieldKey<unsigned int, 1>,
                            detail::ValueHashKey<3, 1>, detail::GroupKey<unsigned int, 1, 2>>;
    static constexpr const char* name() { return "TVarValue"; }
};

} // namespace vx
