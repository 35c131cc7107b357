// The one place that calls libpqxx: a connection, units of work (a transaction, a savepoint of one, or
// statements outside any transaction block), results and COPY into a table. Nothing above this file
// sees a libpqxx type, so the client library can change without touching the rest of the client.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pqxx {
class field;
class result;
} // namespace pqxx

namespace vx::rk {

// What the server receives for one value: SQL NULL, text, or raw bytes for a bytea.
struct SqlValue {
    std::string text;
    bool present = false;
    bool binary = false;
};
using SqlParams = std::vector<SqlValue>;

// A statement the server refused, with its SQLSTATE; the client library's own exception is the cause.
class PgServerError : public std::runtime_error {
public:
    PgServerError(std::string sqlstate, const char* text, std::exception_ptr cause);
    const std::string& sqlstate() const noexcept { return sqlstate_; }
    const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    std::string sqlstate_;
    std::exception_ptr cause_;
};

class PgResult {
public:
    explicit PgResult(std::unique_ptr<pqxx::result> result);
    PgResult(PgResult&&) noexcept;
    PgResult& operator=(PgResult&&) noexcept;
    ~PgResult();

    size_t rows() const;
    size_t columns() const;
    const char* columnName(size_t column) const;
    uint32_t columnType(size_t column) const;
    // The table a column was taken from (0 for none) and its position there, counted from 0.
    uint32_t columnTable(size_t column) const;
    int64_t tableColumn(size_t column) const;
    int64_t affectedRows() const;

    bool isNull(size_t row, size_t column) const;
    // The field's text, or nothing for a null.
    std::optional<std::string_view> value(size_t row, size_t column) const;
    // Every field of a row as `value` gives it, read at once: `out` gets one entry per column.
    void values(size_t row, std::vector<std::optional<std::string_view>>& out) const;
    std::string_view text(size_t row, size_t column) const;
    // The client library's conversions of a field's text; they fail on text they do not accept.
    int64_t integer(size_t row, size_t column) const;
    uint32_t oid(size_t row, size_t column) const;
    bool boolean(size_t row, size_t column) const;
    double real(size_t row, size_t column) const;
    // A bytea field decoded from its text form.
    std::string bytes(size_t row, size_t column) const;

private:
    pqxx::field field_(size_t row, size_t column) const;

    std::unique_ptr<pqxx::result> result_;
};

class PgConnection {
public:
    // Connects at once; a lost connection is never reopened behind the caller's back.
    explicit PgConnection(const std::string& options);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    int serverVersion() const;
    void setClientEncoding(const std::string& encoding);
    // Prepares on the server right away, so that a refused statement fails here.
    void prepare(const std::string& name, const std::string& sql);
    void unprepare(const std::string& name);
    // The text escaped for the inside of an SQL string literal.
    std::string escape(const std::string& text);

    struct Impl;
    Impl& impl() noexcept { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

class PgWork {
public:
    // A read-committed, read-write transaction ("BEGIN").
    static std::unique_ptr<PgWork> transaction(PgConnection& connection);
    // Statements outside any transaction block.
    static std::unique_ptr<PgWork> direct(PgConnection& connection);
    // A savepoint inside this transaction or savepoint; the name is the client library's.
    std::unique_ptr<PgWork> savepoint();

    // Ends the work without commit (a rollback, or a rollback to the savepoint).
    ~PgWork();
    PgWork(const PgWork&) = delete;
    PgWork& operator=(const PgWork&) = delete;

    // One statement through the extended protocol, even without parameters.
    PgResult exec(const std::string& sql, const SqlParams& parameters);
    PgResult execPrepared(const std::string& name, const SqlParams& parameters);
    // Statements of the program's own making without parameters, sent together in one exchange; their
    // results in order. A server error stops the batch at the failed statement.
    std::vector<PgResult> execBatch(const std::vector<std::string>& statements);
    // Statements of the program's own making without parameters, joined into one simple query: one
    // exchange, and the result of the last one. A server error stops them at the failed statement.
    PgResult execJoined(const std::vector<std::string>& statements);
    void commit();
    void abort();

    struct Impl;
    Impl& impl() noexcept { return *impl_; }

private:
    explicit PgWork(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// COPY ... FROM STDIN in the text format, one row at a time.
class PgCopy {
public:
    // `table` and `columns` are quoted SQL text.
    PgCopy(PgWork& work, const std::string& table, const std::string& columns);
    ~PgCopy();
    PgCopy(const PgCopy&) = delete;
    PgCopy& operator=(const PgCopy&) = delete;

    // Absent fields are nulls; binary fields are written in the bytea hex form. Rows go to the client
    // library in pieces of about kCopyPiece bytes, which it sends on as its buffer fills.
    void writeRow(const SqlParams& fields);
    void complete();

    static constexpr size_t kCopyPiece = 8192;

private:
    void flush_();

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string lines_;
};

// The client library's readings of a field's text (through std::from_chars where that agrees); they
// fail on text they do not accept.
int64_t pgInteger(std::string_view text);
double pgReal(std::string_view text);
bool pgBoolean(std::string_view text);

// Lower-case hexadecimal, two digits per byte, the high nibble first.
void appendHex(std::string& out, std::string_view bytes);

} // namespace vx::rk
