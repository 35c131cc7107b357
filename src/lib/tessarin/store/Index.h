// The paged sorted index template: IndexBase is the interface through which a table saves, evicts and
// dumps each of its indexes; Index<R> keeps pages of records R in a page map from each page's lower key;
// NumIndex<V> is the secondary index over the value kind V (IndexKind.h). The data index (DataIndex.h)
// is the instance over DataRecord.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>

#include "store/CDatabase_.h"
#include "store/CTableData_.h"
#include "store/CTable_.h"
#include "store/IndexKind.h"
#include "store/Page.h"
#include "store/StagedFiles.h"
#include "store/StoreFiles.h"
#include "vx/CError.h"
#include "vx/cPath.h"
#include "vx/cvar.h"

namespace vx {

template <class K> class CTable_<K>::IndexBase {
public:
    IndexBase(CTable_* table, const std::string& path)
        : table_(table), database_(table->database_), path_(path), name_(cFileName(cstr(path))),
          metaPath_(path + "/meta.cvar") {}
    IndexBase(const IndexBase&) = delete;
    IndexBase& operator=(const IndexBase&) = delete;
    virtual ~IndexBase() = default;

    virtual void setUnique(bool unique) = 0;
    // Offers every page to an eviction pass (`offerPage`); returns the bytes offered.
    uint64_t collectEvictable(EvictionCandidates& candidates) { return offerPages(&candidates); }
    virtual uint64_t offerPages(EvictionCandidates* candidates) = 0;
    // Stage the files of every unsaved page, and the index metadata, with the save's others.
    virtual void stagePages(detail::StagedFiles& files) = 0;
    virtual void stageMeta(detail::StagedFiles& files) = 0;
    // The same, written at once.
    void savePages() {
        detail::writeNow([&](detail::StagedFiles& files) { stagePages(files); });
    }
    void saveMeta() {
        detail::writeNow([&](detail::StagedFiles& files) { stageMeta(files); });
    }
    virtual void dump() = 0;
    virtual const std::string& path() const { return path_; }
    virtual const cstr& name() const { return name_; }
    virtual void setPath(const std::string& path) = 0;
    virtual void erase() = 0;

    bool unique_ = false;
    CTable_* table_;
    CDatabase_* database_;
    std::string path_;
    cstr name_;
    std::string metaPath_;
};

template <class K> template <class R> class CTable_<K>::Index : public IndexBase {
public:
    using Key = typename R::Key;
    using PageType = Page<R>;
    using PageMap = std::multimap<Key, std::unique_ptr<PageType>, typename PageType::KeyLess>;

    // Creates the index directory with one empty page and its metadata (create true), or opens it:
    // only the metadata is read; pages load on first use.
    Index(CTable_* table, const std::string& path, bool create) : IndexBase(table, path) {
        if (create)
            create_();
        else
            open_();
    }

    void setUnique(bool unique) override {
        if (unique == this->unique_) return;
        this->unique_ = unique;
        metaSaved_ = false;
    }

    uint64_t offerPages(EvictionCandidates* candidates) override {
        uint64_t total = 0;
        for (auto& [key, page] : pageMap)
            total += offerPage(*page, candidates);
        return total;
    }

    void stagePages(detail::StagedFiles& files) override {
        if (pagesSaved_) return;
        for (auto& [key, page] : pageMap)
            page->stage(files, [this] { pagesSaved_ = false; });
        pagesSaved_ = true;
    }

    void stageMeta(detail::StagedFiles& files) override {
        if (metaSaved_) return;
        cvar::vector_t pages;
        pages.reserve(pageMap.size());
        for (const auto& [key, page] : pageMap)
            pages.push_back(cvar{cvar(int64_t(page->id_)), R::keyToVar(key)});
        cvar::map_t meta;
        meta.emplace(cstr("nextPageId_"), cvar(int64_t(nextPageId_)));
        meta.emplace(cstr("IndexBase::unique_"), cvar(this->unique_));
        meta.emplace(cstr("pageMap"), cvar(std::move(pages)));
        meta.emplace(cstr(kKindKey), cvar(R::kind()));
        // The page map of a secondary index changes with its pages: a save that does not finish puts the
        // last finished save's metadata back with them.
        // (An index directory still being made holds no saved metadata.)
        if constexpr (!R::kKeyIsRowId)
            if (!this->path_.ends_with(detail::kPendingSuffix) && detail::pathExists(this->metaPath_))
                this->table_->undo_.preserve(this->metaPath_, this->table_->recorded_.serial);
        detail::stageMeta(files, cvar(std::move(meta)), this->metaPath_, [this] { metaSaved_ = false; });
        metaSaved_ = true;
    }

    void dump() override {
        detail::printLine("@@@@ INDEX: " + this->path_);
        for (auto& [key, page] : pageMap) {
            detail::printLine("@@@@@@@ PAGE: " + std::string(R::keyToVar(key).toString()));
            page->dump();
        }
    }

    void setPath(const std::string& path) override {
        this->path_ = path;
        this->metaPath_ = path + "/meta.cvar";
        for (auto& [key, page] : pageMap)
            page->setPath();
    }

    void erase() override {
        detail::removeTree(*this->database_, this->path_);
        detail::createDirectory(this->path_);
        pageMap.clear();
        auto page = std::make_unique<PageType>(this->table_, this, nextPageId_++, true);
        page->save();
        pageMap.emplace(R::minimum(), std::move(page));
        metaSaved_ = false;
        this->saveMeta();
        pagesSaved_ = true;
    }

    // The page that the walks up from `key` start with: the one before the first page keyed at or above
    // it, whose last records may hold the key; the first page when there is none before.
    typename PageMap::iterator ascentStart(const Key& key) {
        auto it = pageMap.lower_bound(key);
        if (it != pageMap.begin()) --it;
        return it;
    }

    // Calls the visitor (row id, key) for every record from the first whose key is at least `start`, in
    // ascending order, until it returns false. A start outside the kind's order is refused, and a walk
    // that shutdown would cut short fails instead.
    template <class F> void visitFrom(const Key& start, F&& visitor) {
        requireOrderable_(start);
        for (auto it = ascentStart(start); it != pageMap.end(); ++it) {
            requireRunning_();
            if (!it->second->visitFrom(start, visitor)) return;
        }
    }

    // The same downwards, from the last record whose key is at most `start`.
    template <class F> void visitBackFrom(const Key& start, F&& visitor) {
        requireOrderable_(start);
        auto it = pageMap.upper_bound(start);
        while (it != pageMap.begin()) {
            --it;
            requireRunning_();
            if (!it->second->visitBackFrom(start, visitor)) return;
        }
    }

    // Tells a uniqueness check whether records of equal keys hold the same value. Keys of the plain kinds
    // are the values; the hashed kinds confirm every hit against the rows.
    struct KeysAreValues {
        bool pending(K, K) const noexcept { return true; }
        bool stored(K, K) const noexcept { return true; }
    };

    // Merges the sorted pending entries (value, pending row number) of a commit whose rows get the row ids
    // from `first` on. A key outside the kind's order fails the commit first; then a unique index checks
    // the whole batch and changes nothing when a value would be held twice by live rows; stored records
    // of rows that `updates` erases or replaces do not count. `same` confirms that equal keys are equal
    // values.
    template <class UpdateMap, class Entries, class Same = KeysAreValues>
    void append(const UpdateMap& updates, const Entries& entries, K first,
                const Same& same = Same{}) requires(!R::kKeyIsRowId) {
        const CTableData_<K>* changes = this->table_->committing_;
        auto dropped = [changes](K pending) {
            return changes && pending < changes->rows_.size() && changes->rows_[pending].empty();
        };
        for (const auto& entry : entries)
            if (!dropped(entry.second)) requireOrderable_(entry.first);
        if (this->unique_) checkUnique_(updates, entries, dropped, same);

        pagesSaved_ = false;
        PageType* current = nullptr;
        struct Unpin {
            PageType*& page;
            ~Unpin() {
                if (page) page->unpin();
            }
        } unpin{current};
        size_t at = 0;
        const size_t n = entries.size();
        while (at < n) {
            while (at < n && dropped(entries[at].second))
                ++at;
            if (at == n) break;
            const Key& value = entries[at].first;
            auto target = pageMap.upper_bound(value);
            if (target != pageMap.begin()) --target;
            PageType* page = target->second.get();
            if (page != current) {
                if (current) current->unpin();
                current = nullptr;
                page->pin();
                current = page;
                page->load();
                page->saved_.store(false, std::memory_order_release);
                // Records of the saved file move within the page or to other pages: the file is kept in the
                // undo record before a save overwrites it.
                page->changedInPlace_ = true;
            }
            const auto next = std::next(target);
            const bool hasUpper = next != pageMap.end();
            const auto flags =
                page->insertRun(entries, at, first, hasUpper ? next->first : Key{}, hasUpper, dropped);
            if (flags.splitNeeded) splitPage_(target);
            if (flags.firstChanged && target != pageMap.begin()) {
                auto rekeyed = pageMap.emplace_hint(target, page->chunks_.begin()->first, nullptr);
                rekeyed->second = std::move(target->second);
                pageMap.erase(target);
                metaSaved_ = false;
            }
        }
    }

    // The metadata key that records the kind of the index's records.
    static constexpr const char* kKindKey = "kind";

    PageMap pageMap;
    uint64_t nextPageId_ = 0;
    bool pagesSaved_ = false;
    bool metaSaved_ = false;

private:
    void create_() {
        auto first = std::make_unique<PageType>(this->table_, this, nextPageId_++, true);
        pageMap.emplace(R::minimum(), std::move(first));
        if (detail::pathExists(this->path_)) throw CError("index path exists: " + this->path_);
        detail::createDirectory(this->path_);
        if (detail::pathExists(this->metaPath_)) throw CError("index meta path exists: " + this->metaPath_);
        this->savePages();
        this->saveMeta();
    }

    // The uniqueness check of a batch: entries come sorted, so a value that two live entries share is met
    // twice in a row; within a run of equal keys every live entry is compared with the earlier ones of
    // the run. A value has one present row at most, and its entries are in commit order: its stored
    // records are read newest first, down to the first present row that holds it, which conflicts
    // unless this commit erases or replaces it.
    template <class UpdateMap, class Entries, class Dropped, class Same>
    void checkUnique_(const UpdateMap& updates, const Entries& entries, const Dropped& dropped,
                      const Same& same) {
        const size_t n = entries.size();
        size_t runStart = 0;
        for (size_t at = 0; at < n; ++at) {
            const auto& entry = entries[at];
            if (dropped(entry.second)) continue;
            const Key& value = entry.first;
            if (R::less(entries[runStart].first, value)) runStart = at;
            for (size_t earlier = runStart; earlier < at; ++earlier)
                if (!dropped(entries[earlier].second) && same.pending(entries[earlier].second, entry.second))
                    nonUnique_(value);
            auto visitor = [&](K rowId, const Key& stored) {
                if (R::less(stored, value)) return false;
                if (!this->table_->isLive(rowId) || !same.stored(entry.second, rowId)) return true;
                if (updates.find(rowId) == updates.end()) nonUnique_(value);
                return false;
            };
            // A check cut short by shutdown fails rather than let a duplicate through.
            visitBackFrom(value, visitor);
        }
    }

    static void requireOrderable_(const Key& key) {
        if (!R::orderable(key)) throw CError(kNaNIndexValue);
    }

    void requireRunning_() const {
        if (this->database_->shutDown_.load(std::memory_order_acquire))
            throw CError("database is shutting down");
    }

    [[noreturn]] static void nonUnique_(const Key& value) {
        throw CError("non-unique value: " + std::string(R::keyToVar(value).toString()));
    }

    // Splits the target page at its kept chunk count into a new page, entered after it in the page map.
    // The data index never splits. The body is guarded too: some compilers (clang 14) instantiate a
    // constrained member in an explicit instantiation of the class, and `split` is not there for it.
    void splitPage_(typename PageMap::iterator target) requires(!R::kKeyIsRowId) {
        if constexpr (!R::kKeyIsRowId) {
            const uint64_t id = nextPageId_++;
            PageType& page = *target->second;
            std::unique_ptr<PageType> made = page.split(id);
            try {
                const Key lower = made->chunks_.begin()->first;
                pageMap.emplace_hint(std::next(target), lower, std::move(made));
            } catch (...) {
                if (made) page.takeBack(*made);
                throw;
            }
            metaSaved_ = false;
        }
    }

    [[noreturn]] void invalidMeta() const { throw CError("invalid page metadata: " + this->metaPath_); }

    void open_() {
        pagesSaved_ = true;
        metaSaved_ = true;
        cvar meta;
        meta.open(cstr(this->metaPath_));
        nextPageId_ = static_cast<unsigned long long>(meta.at(cstr("nextPageId_")));
        this->unique_ = bool(meta.at(cstr("IndexBase::unique_")));
        // Metadata written before the kind was recorded is read as the kind that opens it.
        if (meta.has(kKindKey) && static_cast<const cstr&>(meta.at(cstr(kKindKey))) != R::kind())
            throw CError("index kind mismatch: " + this->path_);
        std::set<uint64_t> seen;
        for (const cvar& entry : meta.at(cstr("pageMap")).asVector()) {
            // A malformed pair is refused here; the page id and the key parts take the value model's
            // numeric conversion, which fails for a value without a numeric form.
            if (!entry.isVector() || entry.asVector().size() != 2) invalidMeta();
            const uint64_t id = static_cast<unsigned long long>(entry[0]);
            Key key{};
            if (!R::keyFromVar(entry[1], key) || !R::orderable(key)) invalidMeta();
            if (id >= nextPageId_ || !seen.insert(id).second) invalidMeta();
            // Keys of the data index are row ids, distinct for every page.
            if (R::kKeyIsRowId && pageMap.find(key) != pageMap.end()) invalidMeta();
            pageMap.emplace(key, std::make_unique<PageType>(this->table_, this, id, false));
        }
        const auto first = pageMap.begin();
        if (first == pageMap.end() || R::less(R::minimum(), first->first))
            throw CError("invalid first page: " + this->metaPath_);
        detail::removeStalePending(this->path_);
        if constexpr (R::kKeyIsRowId) dropUnfinishedPages_();
    }

    // Pages that start at or above the opened next row id were added by a save that did not finish: they
    // hold no saved record. Their ids stay used; their files go.
    void dropUnfinishedPages_() requires R::kKeyIsRowId {
        if constexpr (R::kKeyIsRowId) {
            const K limit = this->table_->openedNextRowId_;
            for (auto it = std::next(pageMap.begin()); it != pageMap.end();) {
                if (it->first < limit) {
                    ++it;
                    continue;
                }
                ::unlink(it->second->path_.c_str());
                it = pageMap.erase(it);
                metaSaved_ = false;
            }
        }
    }
};

#pragma pack(push, 1)
// A secondary index record: the row id, then the value, packed; the same bytes as in a page file.
template <class K> template <class V> struct CTable_<K>::NumRecord {
    using Key = V;
    using Kind = IndexKind<V>;
    static constexpr bool kKeyIsRowId = false;

    K rowId;
    V value;

    Key key() const noexcept { return value; }
    K row() const noexcept { return rowId; }
    static bool less(const Key& a, const Key& b) noexcept { return Kind::less(a, b); }
    static Key minimum() noexcept { return Kind::minimum(); }
    static bool orderable(const Key& key) noexcept { return Kind::orderable(key); }
    static cvar keyToVar(const Key& key) { return Kind::toVar(key); }
    static bool keyFromVar(const cvar& form, Key& key) { return Kind::fromVar(form, key); }
    static constexpr const char* kind() { return Kind::name(); }
    void dump() const {
        detail::printLine("value: " + std::string(Kind::toVar(value).toString()) +
                          " ; rowId: " + std::to_string(uint64_t(rowId)));
    }
};
#pragma pack(pop)

template <class K> template <class V> class CTable_<K>::NumIndex final : public Index<NumRecord<V>> {
public:
    NumIndex(CTable_* table, const std::string& path, bool create)
        : Index<NumRecord<V>>(table, path, create) {}
};

// The index of kind V for tables of K, its pages and their records; `how` is empty for the instances
// (made in slices, store/IndexInstances.h) or `extern` for the declarations that keep users of the
// index from making them again.
#define VX_NUM_INDEX_INSTANCES(how, K, V)                                                                    \
    how template class CTable_<K>::Page<CTable_<K>::NumRecord<V>>;                                           \
    how template class CTable_<K>::Index<CTable_<K>::NumRecord<V>>;                                          \
    how template class CTable_<K>::NumIndex<V>;
#define VX_DECLARE_NUM_INDEX(V)                                                                              \
    VX_NUM_INDEX_INSTANCES(extern, unsigned int, V) VX_NUM_INDEX_INSTANCES(extern, unsigned long long, V)
VX_INDEX_KINDS(VX_DECLARE_NUM_INDEX)
#undef VX_DECLARE_NUM_INDEX

} // namespace vx
