// "Database_drv": a table-store database directory described by its "schema.kvon", handing out one
// table object per call of `table`.
#include <memory>

#include "objects/MethodTable.h"
#include "objects/ScriptClasses.h"
#include "objects/Table_drv.h"
#include "store/StoreLimits.h"
#include "vx/KXParser.h"

namespace vx::rk {

namespace {

// The "big" flag of a table entry: a map's entry or false, an object's answer to "get".
bool isBig(const cvar& entry) {
    const cvar& e = entry.deref();
    if (e.isMap()) return e.has("big") ? bool(e.at(cstr("big"))) : false;
    if (e.isObject()) return bool(e.call(cvar::cfunc("get", cstr("big"), false)));
    throw CError("invalid operation: get");
}

class Database_drv final : public cvar::CObject {
public:
    explicit Database_drv(const cstr& path) {
        // The schema is read first, so a missing or malformed one leaves the directory untouched.
        schema_ = parser_.parseFile(path + "/schema.kvon", false);
        db_ = std::make_shared<CDatabase>(path, false);
        // A table's commit reaches the disk with the next periodic save.
        db_->setSaveInterval(vx::detail::kKeepSavedInterval);
    }
    // Members go in reverse order: the schema, the parser, then the database.
    ~Database_drv() override = default;

    cvar call(const cvar::cfunc& node) override { return methods().call(*this, node); }
    bool has(const cvar::cfunc& node) override { return methods().find(node) != nullptr; }

private:
    static const MethodTable<Database_drv>& methods() {
        static const MethodTable<Database_drv> table{{"table", 1, &Database_drv::table}};
        return table;
    }

    cvar table(const cvar::vector_t& args) {
        const cstr& name = args[0];
        cvar& entry = schema_.at(name);
        for (cvar& declaration : entry.at(cstr("fields")).asVector()) {
            cvar& fieldName = declaration.at(cstr("#")).deref();
            // Symbol names become strings in the schema, so later calls find strings.
            if (fieldName.tag() == cvar::Symbol) fieldName = cvar(cstr(fieldName.sym_->name));
            if (!fieldName.isString()) throw CError("expected a database field name");
        }
        if (isBig(entry)) return open<unsigned long long, BigTable_drv>(name, entry);
        return open<unsigned int, Table_drv>(name, entry);
    }

    template <class T, class Table> cvar open(const cstr& name, const cvar& entry) {
        std::unique_ptr<CVarTable<T>> opened(CVarTable<T>::open(*db_, schema_, name));
        return cvar(new Table(db_, std::move(opened), entry));
    }

    std::shared_ptr<CDatabase> db_;
    KVONParser parser_;
    cvar schema_;
};

} // namespace

cvar::CObject* createDatabase(cvar::vector_t& args) {
    requireArgumentCount(args, 1, 1);
    const cstr& path = args[0];
    return new Database_drv(path);
}

} // namespace vx::rk
