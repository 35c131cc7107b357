// The containers of values: the standard vector, unordered map and unordered set under the
// framework's names, with chained push, moving append and element constructors.
#pragma once

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vx {

class cvar;

namespace detail {
// Whether X is a type that becomes one value when a vector or node argument list is built from it.
// Defined once the value type is complete.
template <class X> struct IsValueArg;
template <class X> inline constexpr bool isValueArg = IsValueArg<std::remove_cvref_t<X>>::value;
// Whether (A0, As...) builds a vector of values V element by element, rather than copying one V.
template <class T, class V, class A0, class... As>
concept valueArgList = std::is_same_v<T, cvar> && !std::is_integral_v<std::remove_cvref_t<A0>> &&
                       !(sizeof...(As) == 0 && std::is_same_v<std::remove_cvref_t<A0>, V>)&&isValueArg<A0> &&
                       (isValueArg<As> && ...);
} // namespace detail

template <class T, class Alloc = std::allocator<T>> class CVector : public std::vector<T, Alloc> {
    using Base = std::vector<T, Alloc>;

public:
    using Base::Base;
    CVector() noexcept = default;
    CVector(const CVector&) = default;
    CVector(CVector&&) noexcept = default;
    CVector& operator=(const CVector&) = default;
    CVector& operator=(CVector&&) noexcept = default;
    CVector(std::initializer_list<T> list) : Base(list) {}

    // Element constructors (values only): reserves exactly the count, then appends each argument
    // converted as a node's argument is converted.
    // A leading integer is left to the standard constructors (a count), and a lone vector of the same type
    // to the copy and move constructors, so that T(x) copies x whatever x's constness.
    // Defined in the class: clang 14 matches no out-of-line definition of a constrained constructor.
    template <class A0, class... As>
    requires detail::valueArgList<T, CVector<T, Alloc>, A0, As...>
    explicit CVector(A0&& a0, As&&... as) { appendValues(std::forward<A0>(a0), std::forward<As>(as)...); }

    // Appends x (for vectors of values: wrapped into a value of its kind) and returns the vector.
    template <class X> CVector& push(X&& x);

    // Inserts a copy of x in front of the elements, which keep their order behind it.
    CVector& prepend(const T& x) {
        this->insert(this->begin(), x);
        return *this;
    }

    // Moves every element of `other` to the end; `other` keeps its size and holds nulls.
    CVector& append(CVector&& other) {
        this->reserve(this->size() + other.size());
        for (auto& e : other)
            this->push_back(std::move(e));
        return *this;
    }

private:
    // Reserves exactly the count, then appends each argument converted to a value.
    template <class... Xs> void appendValues(Xs&&... xs);
};

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>,
          class Alloc = std::allocator<std::pair<const K, V>>>
class CHashMap : public std::unordered_map<K, V, Hash, Eq, Alloc> {
    using Base = std::unordered_map<K, V, Hash, Eq, Alloc>;

public:
    using Base::Base;
    CHashMap() = default;
    CHashMap(const CHashMap&) = default;
    CHashMap(CHashMap&&) noexcept = default;
    CHashMap& operator=(const CHashMap&) = default;
    CHashMap& operator=(CHashMap&&) noexcept = default;
};

template <class T, class Hash = std::hash<T>, class Eq = std::equal_to<T>, class Alloc = std::allocator<T>>
class CHashSet : public std::unordered_set<T, Hash, Eq, Alloc> {
    using Base = std::unordered_set<T, Hash, Eq, Alloc>;

public:
    using Base::Base;
    CHashSet() = default;
    CHashSet(const CHashSet&) = default;
    CHashSet(CHashSet&&) noexcept = default;
    CHashSet& operator=(const CHashSet&) = default;
    CHashSet& operator=(CHashSet&&) noexcept = default;
    CHashSet(std::initializer_list<T> list) : Base(list) {}

    // Inserts x (a function node: wrapped into a value) unless an equal member is present.
    template <class X> CHashSet& push(X&& x);
};

} // namespace vx
