// libpqxx 6.4 behind the adapter. Parameter lists that mix nulls, text and raw bytes are built with the
// client library's per-parameter invocations; its reactivation is switched off.
#include "pg/PgAdapter.h"

#include <pqxx/pqxx>
#include <pqxx/tablewriter>

#include <charconv>

// The per-parameter invocations and the reactivation switch are the 6.4 ways to do what this adapter
// needs, and they are marked deprecated there.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vx::rk {

namespace {

// Runs a client-library call; a server error leaves as a PgServerError.
template <class F> decltype(auto) serverCall(F&& body) {
    try {
        return body();
    } catch (const pqxx::sql_error& e) {
        throw PgServerError(e.sqlstate(), e.what(), std::current_exception());
    }
}

// The text as a value of type T: std::from_chars first, since the client library reads a float
// through a string stream, which costs more than the rest of a row; any other form is left to the
// client library, whose conversion fails with its own message or accepts it.
template <class T> T converted(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error == std::errc() && stop == end && !text.empty()) return value;
    pqxx::from_string(std::string(text).c_str(), value);
    return value;
}

template <class Invocation> Invocation& addParameters(Invocation& invocation, const SqlParams& parameters) {
    for (const SqlValue& p : parameters) {
        if (!p.present)
            invocation();
        else if (p.binary)
            invocation(pqxx::binarystring(p.text.data(), p.text.size()));
        else
            invocation(p.text);
    }
    return invocation;
}

} // namespace

PgServerError::PgServerError(std::string sqlstate, const char* text, std::exception_ptr cause)
    : std::runtime_error(text), sqlstate_(std::move(sqlstate)), cause_(std::move(cause)) {}

// ---------------------------------------------------------------- results

PgResult::PgResult(std::unique_ptr<pqxx::result> result) : result_(std::move(result)) {}
PgResult::PgResult(PgResult&&) noexcept = default;
PgResult& PgResult::operator=(PgResult&&) noexcept = default;
PgResult::~PgResult() = default;

size_t PgResult::rows() const {
    return result_->size();
}
size_t PgResult::columns() const {
    return result_->columns();
}
const char* PgResult::columnName(size_t column) const {
    return result_->column_name(pqxx::row::size_type(column));
}
uint32_t PgResult::columnType(size_t column) const {
    return result_->column_type(pqxx::row::size_type(column));
}
uint32_t PgResult::columnTable(size_t column) const {
    return result_->column_table(pqxx::row::size_type(column));
}
int64_t PgResult::tableColumn(size_t column) const {
    try {
        return int64_t(result_->table_column(pqxx::row::size_type(column)));
    } catch (const pqxx::usage_error&) {
        return -1; // the column does not come straight from a table column
    }
}
int64_t PgResult::affectedRows() const {
    return int64_t(result_->affected_rows());
}
// A field is read through one row and one field object: building them copies the result handle.
pqxx::field PgResult::field_(size_t row, size_t column) const {
    return pqxx::field(pqxx::row(*result_, pqxx::result::size_type(row)), pqxx::row::size_type(column));
}
bool PgResult::isNull(size_t row, size_t column) const {
    return field_(row, column).is_null();
}
std::optional<std::string_view> PgResult::value(size_t row, size_t column) const {
    const pqxx::field f = field_(row, column);
    if (f.is_null()) return std::nullopt;
    return std::string_view(f.c_str(), f.size());
}
// The row's field iterator walks the columns in one field object, so the result handle is copied once
// per row rather than twice per field.
void PgResult::values(size_t row, std::vector<std::optional<std::string_view>>& out) const {
    const size_t n = result_->columns();
    out.resize(n);
    if (n == 0) return;
    const pqxx::row r(*result_, pqxx::result::size_type(row));
    auto f = r.begin();
    for (size_t c = 0; c < n; ++c, ++f)
        out[c] = f->is_null() ? std::nullopt
                              : std::optional<std::string_view>(std::in_place, f->c_str(), f->size());
}
std::string_view PgResult::text(size_t row, size_t column) const {
    const pqxx::field f = field_(row, column);
    return {f.c_str(), f.size()};
}
int64_t PgResult::integer(size_t row, size_t column) const {
    return pgInteger(text(row, column));
}
uint32_t PgResult::oid(size_t row, size_t column) const {
    return converted<unsigned int>(text(row, column));
}
bool PgResult::boolean(size_t row, size_t column) const {
    return pgBoolean(text(row, column));
}
double PgResult::real(size_t row, size_t column) const {
    return pgReal(text(row, column));
}
std::string PgResult::bytes(size_t row, size_t column) const {
    return pqxx::binarystring(field_(row, column)).str();
}

// ---------------------------------------------------------------- connection

struct PgConnection::Impl {
    explicit Impl(const std::string& options) : connection(options) {}
    pqxx::connection connection;
};

PgConnection::PgConnection(const std::string& options) {
    serverCall([&] { impl_ = std::make_unique<Impl>(options); });
    impl_->connection.inhibit_reactivation(true);
}
PgConnection::~PgConnection() = default;

int PgConnection::serverVersion() const {
    return impl_->connection.server_version();
}
void PgConnection::setClientEncoding(const std::string& encoding) {
    serverCall([&] { impl_->connection.set_client_encoding(encoding); });
}
void PgConnection::prepare(const std::string& name, const std::string& sql) {
    serverCall([&] {
        impl_->connection.prepare(name, sql);
        try {
            impl_->connection.prepare_now(name);
        } catch (...) {
            impl_->connection.unprepare(name);
            throw;
        }
    });
}
void PgConnection::unprepare(const std::string& name) {
    serverCall([&] { impl_->connection.unprepare(name); });
}
std::string PgConnection::escape(const std::string& text) {
    return impl_->connection.esc(text);
}

// ---------------------------------------------------------------- units of work

struct PgWork::Impl {
    std::unique_ptr<pqxx::transaction_base> work;
    pqxx::dbtransaction* block = nullptr; // the same object when it is a transaction block
};

PgWork::PgWork(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PgWork::~PgWork() = default;

std::unique_ptr<PgWork> PgWork::transaction(PgConnection& connection) {
    auto impl = std::make_unique<Impl>();
    serverCall([&] {
        auto tx = std::make_unique<pqxx::transaction<pqxx::read_committed, pqxx::read_write>>(
            connection.impl().connection);
        impl->block = tx.get();
        impl->work = std::move(tx);
    });
    return std::unique_ptr<PgWork>(new PgWork(std::move(impl)));
}

std::unique_ptr<PgWork> PgWork::direct(PgConnection& connection) {
    auto impl = std::make_unique<Impl>();
    serverCall([&] { impl->work = std::make_unique<pqxx::nontransaction>(connection.impl().connection); });
    return std::unique_ptr<PgWork>(new PgWork(std::move(impl)));
}

std::unique_ptr<PgWork> PgWork::savepoint() {
    if (!impl_->block) throw std::logic_error("a savepoint needs a transaction block");
    auto impl = std::make_unique<Impl>();
    serverCall([&] {
        auto sub = std::make_unique<pqxx::subtransaction>(*impl_->block);
        // The client library sends SAVEPOINT with its first own statement, and parameterised
        // statements bypass that step: an empty statement makes the savepoint exist now.
        sub->exec("");
        impl->block = sub.get();
        impl->work = std::move(sub);
    });
    return std::unique_ptr<PgWork>(new PgWork(std::move(impl)));
}

PgResult PgWork::exec(const std::string& sql, const SqlParams& parameters) {
    return serverCall([&] {
        auto invocation = impl_->work->parameterized(sql);
        return PgResult(std::make_unique<pqxx::result>(addParameters(invocation, parameters).exec()));
    });
}

PgResult PgWork::execPrepared(const std::string& name, const SqlParams& parameters) {
    return serverCall([&] {
        auto invocation = impl_->work->prepared(name);
        return PgResult(std::make_unique<pqxx::result>(addParameters(invocation, parameters).exec()));
    });
}

std::vector<PgResult> PgWork::execBatch(const std::vector<std::string>& statements) {
    return serverCall([&] {
        pqxx::pipeline batch(*impl_->work);
        // Held back until all are in, then issued as one.
        batch.retain(int(statements.size()));
        std::vector<pqxx::pipeline::query_id> ids;
        ids.reserve(statements.size());
        for (const std::string& statement : statements)
            ids.push_back(batch.insert(statement));
        std::vector<PgResult> results;
        results.reserve(ids.size());
        for (const pqxx::pipeline::query_id id : ids)
            results.emplace_back(std::make_unique<pqxx::result>(batch.retrieve(id)));
        batch.complete();
        return results;
    });
}

PgResult PgWork::execJoined(const std::vector<std::string>& statements) {
    std::string text;
    for (const std::string& statement : statements) {
        if (!text.empty()) text += "; ";
        text += statement;
    }
    return serverCall([&] { return PgResult(std::make_unique<pqxx::result>(impl_->work->exec(text))); });
}

void PgWork::commit() {
    serverCall([&] { impl_->work->commit(); });
}

void PgWork::abort() {
    serverCall([&] { impl_->work->abort(); });
}

// ---------------------------------------------------------------- COPY

struct PgCopy::Impl {
    Impl(pqxx::transaction_base& work, const std::string& table, const std::vector<std::string>& columns)
        : writer(work, table, columns.begin(), columns.end()) {}
    pqxx::tablewriter writer;
};

PgCopy::PgCopy(PgWork& work, const std::string& table, const std::string& columns) {
    const std::vector<std::string> list{columns};
    serverCall([&] { impl_ = std::make_unique<Impl>(*work.impl().work, table, list); });
}
PgCopy::~PgCopy() = default;

namespace {

// A field of the COPY text format: backslash, tab, line feed and carriage return are escaped.
void appendCopyText(std::string& out, std::string_view text) {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* escape;
        switch (text[i]) {
        case '\\': escape = "\\\\"; break;
        case '\t': escape = "\\t"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        default: continue;
        }
        out.append(text.data() + start, i - start);
        out += escape;
        start = i + 1;
    }
    out.append(text.data() + start, text.size() - start);
}

} // namespace

int64_t pgInteger(std::string_view text) {
    return converted<long long>(text);
}
double pgReal(std::string_view text) {
    return converted<double>(text);
}
bool pgBoolean(std::string_view text) {
    bool value = false;
    pqxx::from_string(std::string(text).c_str(), value);
    return value;
}

void appendHex(std::string& out, std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    const size_t start = out.size();
    out.resize(start + 2 * bytes.size());
    char* p = out.data() + start;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *p++ = digits[b >> 4];
        *p++ = digits[b & 15];
    }
}

void PgCopy::writeRow(const SqlParams& fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) lines_ += '\t';
        const SqlValue& f = fields[i];
        if (!f.present) {
            lines_ += "\\N";
        } else if (f.binary) {
            lines_ += "\\\\x"; // the bytea hex form's backslash, escaped for COPY
            appendHex(lines_, f.text);
        } else {
            appendCopyText(lines_, f.text);
        }
    }
    lines_ += '\n';
    if (lines_.size() >= kCopyPiece) flush_();
}

// The client library takes a line feed at the end of what it is given as the end of a line and writes
// one of its own, so the text goes as it is: an empty last row keeps its own line.
void PgCopy::flush_() {
    if (lines_.empty()) return;
    serverCall([&] { impl_->writer.write_raw_line(lines_); });
    lines_.clear();
}

void PgCopy::complete() {
    flush_();
    serverCall([&] { impl_->writer.complete(); });
}

} // namespace vx::rk
