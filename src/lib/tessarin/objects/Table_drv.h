// The table objects that database objects hand out: row access, walks and index queries over one
// schema-driven table, with row maps between the script and the stored rows. T is the row-id type.
#pragma once

#include <memory>

#include "store/CVarTable.h"
#include "vx/CDatabase.h"
#include "vx/cvar.h"

namespace vx::rk {

template <class T> class Table__drv : public cvar::CObject {
public:
    using Row = CVector<cvar>;

    // Shares the database; owns `table`; `schema` is the table's schema entry with string field names.
    Table__drv(std::shared_ptr<CDatabase> db, std::unique_ptr<CVarTable<T>> table, cvar schema);
    ~Table__drv() override;

    cvar call(const cvar::cfunc& node) override;
    bool has(const cvar::cfunc& node) override;

    // The walks: callback last, after the index name and the group values of a composite index.
    void forward(const cvar& callback);
    void forward(const cstr& index, const cvar& callback);
    void forward(const cstr& index, const cvar& g1, const cvar& callback);
    void forward(const cstr& index, const cvar& g1, const cvar& g2, const cvar& callback);
    void forward(const cstr& index, const cvar& g1, const cvar& g2, const cvar& g3, const cvar& callback);
    void backward(const cvar& callback);
    void backward(const cstr& index, const cvar& callback);
    void backward(const cstr& index, const cvar& g1, const cvar& callback);
    void backward(const cstr& index, const cvar& g1, const cvar& g2, const cvar& callback);
    void backward(const cstr& index, const cvar& g1, const cvar& g2, const cvar& g3, const cvar& callback);

    // The range queries: both bounds included, downwards when `to` is below `from`.
    void query(const cstr& index, const cvar& from, const cvar& to, const cvar& callback);
    void query(const cstr& index, const cvar& from, const cvar& to, const cvar& g1, const cvar& callback);
    void query(const cstr& index, const cvar& from, const cvar& to, const cvar& g1, const cvar& g2,
               const cvar& callback);
    void query(const cstr& index, const cvar& from, const cvar& to, const cvar& g1, const cvar& g2,
               const cvar& g3, const cvar& callback);

private:
    struct Methods;

    // The method bodies, by name and argument count.
    cvar getById(const cvar::vector_t& args);
    cvar getByIndex(const cvar::vector_t& args);
    cvar getInGroup(const cvar::vector_t& args);
    cvar insert(const cvar::vector_t& args);
    cvar erase(const cvar::vector_t& args);
    cvar update(const cvar::vector_t& args);
    cvar commit(const cvar::vector_t& args);
    cvar visit(const cvar::vector_t& args);
    cvar forwardCall(const cvar::vector_t& args);
    cvar backwardCall(const cvar::vector_t& args);
    cvar queryCall(const cvar::vector_t& args);

    // The row map of a stored row (row id in element 0), its values moved out.
    cvar rowMap(Row& row) const;
    // The stored-row layout of a row map: `id` in element 0, then every field by name.
    Row rowOf(const cvar::map_t& map, cvar id) const;
    // The committed row `id` as a row map, or none.
    cvar rowById(T id);
    // The function a walk hands the store: the row map to the callback, and whether to go on.
    std::function<bool(Row&)> rowFunction(const cvar& callback);

    void walkAll(bool ascending, const cvar& callback);
    void walkIndex(bool ascending, const cstr& index, const cvar& callback);
    void walkGroup(bool ascending, const cstr& index, const cvar* const* groups, size_t count,
                   const cvar& callback);
    void queryIndex(const cstr& index, const cvar& from, const cvar& to, const cvar& callback);
    void queryGroup(const cstr& index, const cvar& from, const cvar& to, const cvar* const* groups,
                    size_t count, const cvar& callback);
    cvar findByIndex(const cstr& index, const cvar& key);
    cvar findInGroup(const cstr& index, const cvar& key, const cvar* const* groups, size_t count);
    // The composite index named `index` for `count` group values, and their group key.
    const typename CVarTable<T>::Index& groupIndex(const cstr& index, const cvar* const* groups, size_t count,
                                                   cuint128& group) const;

    std::shared_ptr<CDatabase> db_;
    std::unique_ptr<CVarTable<T>> table_;
    cvar schema_;
    const CVector<cvar>* fields_;
};

class Table_drv final : public Table__drv<unsigned int> {
public:
    using Table__drv::Table__drv;
};

class BigTable_drv final : public Table__drv<unsigned long long> {
public:
    using Table__drv::Table__drv;
};

extern template class Table__drv<unsigned int>;
extern template class Table__drv<unsigned long long>;

} // namespace vx::rk
