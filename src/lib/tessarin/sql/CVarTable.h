// A stored table of the table store seen through its schema entry: named, typed fields and the index
// list, over the table's change set. Short-lived: a statement opens it, reads or writes and deletes it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "store/CTableData_.h"
#include "vx/CDatabase.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx {

template <class K> class CVarTable : public CTableData_<K> {
public:
    using Row = CVector<cvar>;
    enum Kind : uint32_t { U1, I1, U2, I2, U4, I4, U8, I8, F4, F8, Str, Var };
    enum Flag : uint64_t { Unique = 1, Optional = 2, Hash = 4 };

    struct Field {
        cstr name;
        uint32_t kind = Var;
        // The element of a row vector that holds the field; element 0 is the row id.
        uint64_t position = 0;
        uint64_t flags = 0;
    };
    // One entry of the schema's index list, checked against the fields.
    struct Index {
        cstr name;
        uint32_t kind = Var;
        uint64_t position = 0;
        std::vector<uint64_t> positions;
        bool composite = false;
        uint64_t flags = 0;
        uint64_t number = 0;
    };

    // Over the existing stored table `name`, described by schema[name]. The caller deletes it.
    static CVarTable* open(CDatabase& database, const cvar& schema, const cstr& name);
    // The same over a stored table created first.
    static CVarTable* create(CDatabase& database, const cvar& schema, const cstr& name);

    CVarTable(CTable_<K>* table, const cvar& entry);

    // Every committed row in ascending row-id order, the row id in element 0, until the callback
    // returns false.
    void rowQuery_(const std::function<bool(Row&)>& callback);
    // The same reading only the selected elements (element 0 is the row id); the others stay null.
    void rowQuery_(const std::function<bool(Row&)>& callback, const CFields& selection);
    // Stores the pending rows.
    void commit();
    const Field& findField_(const cstr& name) const;

    const std::vector<Field>& fields() const noexcept { return fields_; }
    const std::vector<Index>& indices() const noexcept { return indices_; }

    static uint32_t kindOf(const cstr& type);

private:
    std::vector<Field> fields_;
    std::vector<Index> indices_;
    std::map<cstr, uint64_t> indexNumbers_;
};

extern template class CVarTable<unsigned int>;
extern template class CVarTable<unsigned long long>;

} // namespace vx
