// The opening of a secondary index directory by the kind that its metadata records.
#include "store/Index.h"

#include <unordered_map>

namespace vx {

using CTable32_ = CTable_<unsigned int>;
using CTable64_ = CTable_<unsigned long long>;

namespace {

// Every opener returns the base pointer, so one map can hold functions for all value types V of a
// given K.
template <class K>
using Opener = std::unique_ptr<typename CTable_<K>::IndexBase> (*)(CTable_<K>*, const std::string&);

template <class K, class V>
std::unique_ptr<typename CTable_<K>::IndexBase> openNumIndex(CTable_<K>* table, const std::string& path) {
    // Passing false opens an existing directory: the constructor reads the metadata, leaves pages
    // to load on first use, and throws if the recorded kind differs from that of V.
    return std::make_unique<typename CTable_<K>::template NumIndex<V>>(table, path, false);
}

// Kind name → opener, for the kinds that tables of K index.
template <class K> const std::unordered_map<std::string, Opener<K>>& openers() {
// The map key is the same kind() string that stageMeta writes, so renaming a kind would leave
// directories saved under the old name without an opener.
#define VX_INDEX_OPENER(V) {CTable_<K>::template NumRecord<V>::kind(), &openNumIndex<K, V>},
    static const std::unordered_map<std::string, Opener<K>> table{VX_INDEX_KINDS(VX_INDEX_OPENER)};
#undef VX_INDEX_OPENER
    return table;
}

} // namespace

template <class K>
std::unique_ptr<typename CTable_<K>::IndexBase> CTable_<K>::openIndexOfKind_(const std::string& path,
                                                                             const std::string& kind) {
    const auto& known = openers<K>();
    const auto it = known.find(kind);
    // An unlisted kind fails before any index object is built.
    if (it == known.end()) throw CError("invalid index kind: " + path);
    return it->second(this, path);
}

// The template body is visible only in this source file, so both row-id widths are instantiated
// here for callers elsewhere to link.
template std::unique_ptr<CTable32_::IndexBase> CTable32_::openIndexOfKind_(const std::string&,
                                                                           const std::string&);
template std::unique_ptr<CTable64_::IndexBase> CTable64_::openIndexOfKind_(const std::string&,
                                                                           const std::string&);

} // namespace vx
