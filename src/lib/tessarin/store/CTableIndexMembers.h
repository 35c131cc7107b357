// The members of the secondary index handles: binding to the table's paged index of a field, the commit
// of pending entries and the read operations, all through the walks of IndexAccess. Included by one
// instantiation file per row-id width, so that the two compile side by side.
#pragma once

#include "store/CTableIndex_.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "store/CTableData_.h"
#include "store/Index.h"
#include "store/IndexAccess.h"
#include "store/StoreFiles.h"
#include "vx/CError.h"

namespace vx {

template <class K, class V>
void CTableIndex_<K, V>::init(CTable_<K>* table, unsigned long field, unsigned long long flags) {
    using PagedIndex = typename CTable_<K>::template NumIndex<V>;
    table_ = table;
    const bool unique = (flags & kUnique) != 0;
    std::unique_lock lock(table->lock_);
    const std::string number = std::to_string(field);
    const auto found = table->indexes_.find(field);
    if (found != table->indexes_.end()) {
        auto* typed = dynamic_cast<PagedIndex*>(found->second.get());
        if (!typed) throw CError("index type mismatch: " + number);
        if (typed->unique_ != unique) throw CError("index uniqueness mismatch: " + number);
        index_ = typed;
        return;
    }
    const std::string path = table->path_ + "/" + number + ".index";
    const bool exists = detail::pathExists(path);
    auto made = std::make_unique<PagedIndex>(table, path, !exists);
    if (exists && made->unique_ != unique) throw CError("index uniqueness mismatch: " + number);
    if (!exists && unique) made->setUnique(true);
    PagedIndex* bound = made.get();
    table->indexes_.emplace(field, std::move(made));
    table->clean_.store(false, std::memory_order_release);
    index_ = bound;
}

template <class K, class V> void CTableIndex_<K, V>::prepare() {
    // Equal values keep the order of their pending rows.
    std::sort(pending_.begin(), pending_.end(), [](const std::pair<V, K>& a, const std::pair<V, K>& b) {
        if (IndexKind<V>::less(a.first, b.first)) return true;
        if (IndexKind<V>::less(b.first, a.first)) return false;
        return a.second < b.second;
    });
}

template <class K, class V> void CTableIndex_<K, V>::commit(const UpdateMap& updates, K first) {
    static_cast<typename CTable_<K>::template NumIndex<V>*>(index_)->append(updates, pending_, first);
}

template <class K, class V> void CTableIndex_<K, V>::setQuery(V from, V to, CHashSet<K>& out) {
    detail::IndexAccess<K, V>::select(table_, index_, from, to, out);
}

template <class K, class V> void CTableIndex_<K, V>::vectorQuery(V from, V to, CVector<K>& out) {
    detail::IndexAccess<K, V>::select(table_, index_, from, to, out);
}

template <class K, class V>
void CTableIndex_<K, V>::query(const CFields& fields, V from, V to, const RowCallback& callback) {
    detail::IndexAccess<K, V>::queryRows(table_, index_, fields, from, to, callback);
}

template <class K, class V>
void CTableIndex_<K, V>::traverseForward(const CFields& fields,
                                         const RowCallback& callback) requires(!kComposite) {
    query(fields, std::numeric_limits<V>::lowest(), std::numeric_limits<V>::max(), callback);
}

template <class K, class V>
void CTableIndex_<K, V>::traverseBackward(const CFields& fields,
                                          const RowCallback& callback) requires(!kComposite) {
    query(fields, std::numeric_limits<V>::max(), std::numeric_limits<V>::lowest(), callback);
}

template <class K, class V>
void CTableIndex_<K, V>::traverseForward(const CFields& fields, const RowCallback& callback,
                                         const cuint128& group) requires kComposite {
    using T = typename detail::CompositeOf<V>::Value;
    query(fields, key_(group, std::numeric_limits<T>::lowest()), key_(group, std::numeric_limits<T>::max()),
          callback);
}

template <class K, class V>
void CTableIndex_<K, V>::traverseBackward(const CFields& fields, const RowCallback& callback,
                                          const cuint128& group) requires kComposite {
    using T = typename detail::CompositeOf<V>::Value;
    query(fields, key_(group, std::numeric_limits<T>::max()), key_(group, std::numeric_limits<T>::lowest()),
          callback);
}

// The integer kinds and their composite keys, for both row-id widths.
#define VX_TABLE_INDEX_KINDS(X)                                                                              \
    X(unsigned char)                                                                                         \
    X(signed char)                                                                                           \
    X(unsigned short)                                                                                        \
    X(short)                                                                                                 \
    X(unsigned int)                                                                                          \
    X(int)                                                                                                   \
    X(unsigned long long)                                                                                    \
    X(long long)

} // namespace vx
