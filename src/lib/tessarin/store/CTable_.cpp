// Tables: the table directory, its metadata and data page list, saving and the eviction offer.
//
// A save stages the table's page files and data files first, then the data page list and the metadata
// of its indexes, and the table metadata last, holding the new figures beside those of the save before;
// they reach the disk and take their paths in that order.
// The commit point is the database record, which names the save serial of every table: on open, the
// figures of the serial it names hold. What a save that did not finish leaves behind is told apart by
// those figures: data-file bytes beyond the sizes the list records and data-index records at or above
// the next row id are ignored. Records changed in place are put back from the undo record (PageUndo.h).
#include "store/CTable_.h"

#include <algorithm>
#include <string_view>

#include "store/CDatabase_.h"
#include "store/Data.h"
#include "store/DataIndex.h"
#include "store/Index.h"
#include "store/StagedFiles.h"
#include "store/StoreFiles.h"
#include "store/StoreLimits.h"
#include "vx/CError.h"
#include "vx/cPath.h"
#include "vx/cvar.h"

namespace vx {

namespace {

// The table metadata keys of the save serial and of the figures of the save before.
constexpr const char* kMetaSerialKey = "saveSerial_";
constexpr const char* kPreviousKey = "previous_";

uint64_t figureOf(const cvar& map, const char* key) {
    return static_cast<unsigned long long>(map.at(cstr(key)));
}

} // namespace

template <class K>
CTable_<K>::CTable_(CDatabase_* database, const std::string& path, bool create,
                    std::optional<uint64_t> committedSerial)
    : database_(database), path_(path), name_(cFileName(cstr(path))), dataPath_(path + "/data"),
      dataListPath_(path + "/data/meta.cvar"), metaPath_(path + "/meta.cvar"), undo_(path) {
    // Members own what they hold, so a failure part of the way frees what was built.
    if (create)
        create_();
    else
        open_(committedSerial);
}

template <class K> CTable_<K>::~CTable_() = default;

template <class K> void CTable_<K>::create_() {
    clean_ = false;
    if (detail::pathExists(path_)) throw CError("table path exists: " + path_);
    detail::createDirectory(path_);
    if (detail::pathExists(metaPath_)) throw CError("table meta path exists: " + metaPath_);
    if (detail::pathExists(dataPath_)) throw CError("table data path exists: " + dataPath_);
    detail::createDirectory(dataPath_);
    if (detail::pathExists(dataListPath_)) throw CError("table data meta path exists: " + dataListPath_);
    dataIndex_ = std::make_unique<DataIndex>(this, path_ + "/data.index", true);
    saveMeta();
}

template <class K> void CTable_<K>::open_(std::optional<uint64_t> committedSerial) {
    clean_ = true;
    if (!detail::pathExists(metaPath_)) throw CError("table meta path not found: " + metaPath_);
    if (!detail::pathExists(dataPath_)) throw CError("table data path not found: " + dataPath_);
    if (!detail::pathExists(dataListPath_)) throw CError("table data meta path not found: " + dataListPath_);
    cvar meta;
    meta.open(cstr(metaPath_));
    const uint64_t nextDataId = figureOf(meta, "nextDataId_");
    // The figures of the save the database record names: the current ones, or those of the save before
    // when the record did not take the last save in.
    const cvar* figures = &meta;
    if (committedSerial && meta.has(kMetaSerialKey) && figureOf(meta, kMetaSerialKey) != *committedSerial) {
        if (!meta.has(kPreviousKey) || !meta.at(cstr(kPreviousKey)).isMap() ||
            figureOf(meta.at(cstr(kPreviousKey)), kMetaSerialKey) != *committedSerial)
            throw CError("invalid table metadata: " + metaPath_);
        figures = &meta.at(cstr(kPreviousKey));
    }
    const uint64_t nextRowId = figureOf(*figures, "nextRowId_");
    const uint64_t count = figureOf(*figures, "count_");
    const uint64_t serial = figures->has(kMetaSerialKey) ? figureOf(*figures, kMetaSerialKey) : 0;
    const bool rowIdFits = sizeof(K) == 8 ? nextRowId < detail::kRowId64Limit : nextRowId <= 0xffffffffu;
    if (nextRowId == 0 || !rowIdFits || count >= nextRowId)
        throw CError("invalid table metadata: " + metaPath_);
    if (nextDataId > detail::kDataIdLimit) throw CError("invalid data page ID: " + metaPath_);
    nextDataId_ = uint32_t(nextDataId);
    nextRowId_ = K(nextRowId);
    count_ = count;
    openedNextRowId_ = K(nextRowId);
    recorded_ = Recorded{nextDataId_, K(nextRowId), count, serial};

    // Before any page is read: index pages that an unfinished save overwrote get back their saved records.
    detail::PageUndo::recover(path_, serial);
    detail::removeStalePending(path_);
    detail::removeStalePending(dataPath_);
    cvar list;
    list.open(cstr(dataListPath_));
    dataIndex_ = std::make_unique<DataIndex>(this, path_ + "/data.index", false);
    for (const cvar& entry : list.asVector()) {
        if (!entry.isVector() || entry.asVector().size() != 2)
            throw CError("invalid data metadata: " + dataListPath_);
        const uint64_t id = static_cast<unsigned long long>(entry[0]);
        const uint64_t size = static_cast<unsigned long long>(entry[1]);
        if (size > detail::kMaxDataFileSize || id >= nextDataId_)
            throw CError("invalid data metadata: " + dataListPath_);
        if (!data_.emplace(id, std::make_unique<Data>(this, id, uint32_t(size))).second)
            throw CError("duplicate data page: " + std::to_string(id));
    }
    openIndexes_();
}

template <class K> void CTable_<K>::openIndexes_() {
    constexpr std::string_view suffix = ".index";
    for (const cstr& entry : detail::listFiles(path_)) {
        const std::string name(entry);
        // An index directory being made when the process stopped is not an index.
        if (name.ends_with(std::string(suffix) + detail::kPendingSuffix)) {
            detail::removeTree(*database_, path_ + "/" + name);
            continue;
        }
        if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
        const std::string number = name.substr(0, name.size() - suffix.size());
        if (number.size() > 19 ||
            !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::string dir = path_ + "/" + name;
        const std::string meta = dir + "/meta.cvar";
        if (!detail::pathExists(meta)) continue;
        cvar values;
        values.open(cstr(meta));
        constexpr const char* kindKey = Index<NumRecord<int>>::kKindKey;
        if (!values.isMap() || !values.has(kindKey)) continue;
        const cvar& kind = values.at(cstr(kindKey));
        if (!kind.isString()) throw CError("invalid index kind: " + dir);
        const uint64_t field = std::stoull(number);
        indexes_.emplace(field, openIndexOfKind_(dir, std::string(static_cast<const cstr&>(kind))));
    }
}

template <class K> void CTable_<K>::save() {
    if (clean_) return;
    detail::StagedFiles files;
    prepareSave(files);
    try {
        files.commit();
        database_->writeRecord_();
    } catch (...) {
        files.restoreUncommitted();
        abandonSave();
        throw;
    }
    finishSave();
}

template <class K> uint64_t CTable_<K>::prepareSave(detail::StagedFiles& files) {
    if (clean_) return recorded_.serial;
    dataIndex_->stagePages(files);
    for (auto& [field, index] : indexes_)
        index->stagePages(files);
    for (auto& [id, page] : data_)
        page->stage(files);
    const Recorded current{nextDataId_, nextRowId_.load(std::memory_order_acquire), count_.load(),
                           recorded_.serial + 1};
    stageMetas_(current, files);
    prepared_ = current;
    // Commits from here on are the next save's.
    clean_.store(true, std::memory_order_release);
    return current.serial;
}

template <class K> void CTable_<K>::finishSave() noexcept {
    if (!prepared_) return;
    recorded_ = *prepared_;
    prepared_.reset();
    undo_.discard();
}

template <class K> void CTable_<K>::abandonSave() noexcept {
    if (prepared_) clean_.store(false, std::memory_order_release);
    prepared_.reset();
}

template <class K> cvar CTable_<K>::tableMeta_(const Recorded& current, const Recorded& previous) const {
    auto figures = [](const Recorded& values) {
        cvar::map_t meta;
        meta.emplace(cstr("nextRowId_"), cvar(int64_t(uint64_t(values.nextRowId))));
        meta.emplace(cstr("count_"), cvar(int64_t(values.count)));
        meta.emplace(cstr(kMetaSerialKey), cvar(int64_t(values.serial)));
        return meta;
    };
    cvar::map_t meta = figures(current);
    meta.emplace(cstr("nextDataId_"), cvar(int64_t(current.nextDataId)));
    if (previous.serial != current.serial) meta.emplace(cstr(kPreviousKey), cvar(figures(previous)));
    return cvar(std::move(meta));
}

template <class K> void CTable_<K>::stageMetas_(const Recorded& current, detail::StagedFiles& files) {
    // New data pages are reserved on disk, at once, before the list that names them is staged; the
    // figures stay as last committed, so this write does not take the save in.
    if (current.nextDataId != recorded_.nextDataId && detail::pathExists(metaPath_)) {
        Recorded reserved = recorded_;
        reserved.nextDataId = current.nextDataId;
        detail::writeMeta(tableMeta_(reserved, recorded_), metaPath_);
        recorded_.nextDataId = current.nextDataId;
    }
    cvar::vector_t list;
    list.reserve(data_.size());
    for (const auto& [id, page] : data_)
        list.push_back(cvar{cvar(int64_t(id)), cvar(int64_t(page->size_))});
    detail::stageMeta(files, cvar(std::move(list)), dataListPath_);
    dataIndex_->stageMeta(files);
    for (auto& [field, index] : indexes_)
        index->stageMeta(files);
    detail::stageMeta(files, tableMeta_(current, recorded_), metaPath_);
    recorded_.nextDataId = current.nextDataId;
}

// Writes the metadata of a table that no database record names yet (a new table): its own figures
// commit it.
template <class K> void CTable_<K>::saveMeta() {
    if (clean_) return;
    const Recorded current{nextDataId_, nextRowId_.load(std::memory_order_acquire), count_.load(),
                           recorded_.serial + 1};
    detail::writeNow([&](detail::StagedFiles& files) { stageMetas_(current, files); });
    recorded_ = current;
    undo_.discard();
}

template <class K> uint64_t CTable_<K>::offerPages(EvictionCandidates* candidates) {
    uint64_t total = 0;
    for (auto& [field, index] : indexes_)
        total += index->offerPages(candidates);
    total += dataIndex_->offerPages(candidates);
    for (auto& [id, page] : data_)
        total += offerPage(*page, candidates);
    return total;
}

template <class K> typename CTable_<K>::Data* CTable_<K>::newData() {
    const uint64_t id = nextDataId_;
    if (id >= detail::kDataIdLimit) throw CError("table data capacity exceeded");
    Data* previous = data_.empty() ? nullptr : data_.rbegin()->second.get();
    auto page = std::make_unique<Data>(this, id, 0);
    Data* made = page.get();
    data_.emplace(id, std::move(page));
    ++nextDataId_;
    // Rows go to the last page only, so the page before takes no more.
    if (previous) previous->handOver(*made);
    return made;
}

template class CTable_<unsigned int>;
template class CTable_<unsigned long long>;

} // namespace vx
