// The connection, its one transaction and the statement transaction rule, and `execute`.
#include "pg/CDB_.h"

#include <array>

namespace vx {

using namespace rk;

namespace {

// In PostgreSQL's numeric form 15.0 is 150000, while 14.9 is 140009 and falls below the limit.
constexpr int kLowestServerVersion = 150000;

// Lets the constructor check the text inside its initializer list, before the connection is
// opened.
const std::string& checkedConnectionText(const cstr& text) {
    requireNoNul(text);
    return text;
}

// Transaction commands run as plain text would change the server's state without transaction_ and
// aborted_ following it. Only the leading keyword of a statement is compared with this list.
constexpr std::array<const char*, 13> kRefusedKeywords{
    "BEGIN",   "START",   "COMMIT",  "END",        "ROLLBACK", "ABORT", "SAVEPOINT",
    "RELEASE", "PREPARE", "EXECUTE", "DEALLOCATE", "DISCARD",  "COPY"};

// Commands that leave every table definition as it is; any other command run by `execute` drops the
// catalog records (it may create, alter, drop or comment on a table, or change the search path).
constexpr std::array<const char*, 10> kDataKeywords{"INSERT", "UPDATE", "DELETE",   "MERGE", "SELECT",
                                                    "VALUES", "TABLE",  "TRUNCATE", "LOCK",  "NOTIFY"};

// Server errors after which a remembered table or column may be gone.
constexpr std::array<const char*, 2> kUndefinedObjectStates{"42P01", "42703"};

bool isSqlSpace(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

} // namespace

size_t rk::blockCommentEnd(std::string_view sql, size_t start) {
    const size_t n = sql.size();
    size_t depth = 1;
    for (size_t i = start + 2;;) {
        // The subtraction is unsigned and cannot wrap: i moves by two only when two characters
        // remain, so it never passes n.
        if (n - i < 2) return std::string_view::npos;
        if (sql[i] == '/' && sql[i + 1] == '*') {
            ++depth;
            i += 2;
        } else if (sql[i] == '*' && sql[i + 1] == '/') {
            if (--depth == 0) return i + 2;
            i += 2;
        } else {
            ++i;
        }
    }
}

std::string rk::statementKeyword(std::string_view sql) {
    requireNoNul(sql);
    size_t i = 0;
    const size_t n = sql.size();
    while (true) {
        while (i < n && isSqlSpace(sql[i]))
            ++i;
        if (n - i < 2) break;
        if (sql[i] == '-' && sql[i + 1] == '-') {
            // The server ends a line comment at a carriage return as well as at a line feed.
            const size_t end = sql.find_first_of("\r\n", i + 2);
            // After a carriage return and line feed pair, the line feed is left over and skipped
            // as whitespace in the next round.
            i = end == std::string_view::npos ? n : end + 1;
            continue;
        }
        if (sql[i] == '/' && sql[i + 1] == '*') {
            i = blockCommentEnd(sql, i);
            if (i == std::string_view::npos) refuse("unterminated SQL comment");
            continue;
        }
        break;
    }
    std::string keyword;
    // Letters alone form the keyword, so a statement that opens with a parenthesis, such as
    // `(SELECT 1)`, yields an empty one and is refused.
    while (i < n && detail::asciiIsAlpha(static_cast<unsigned char>(sql[i])))
        keyword += detail::asciiToUpper(static_cast<unsigned char>(sql[i++]));
    if (keyword.empty()) refuse("expected a SQL statement");
    return keyword;
}

CDB_::CDB_(const cstr& connection)
    : connection_(std::make_unique<PgConnection>(checkedConnectionText(connection))) {
    // A refusal here still closes the connection, because the connection_ member is already
    // constructed and is destroyed as the exception leaves.
    if (connection_->serverVersion() < kLowestServerVersion) refuse("PostgreSQL 15 or newer is required");
    connection_->setClientEncoding("UTF8");
}

// The statements stay prepared on the server until the connection closes; an open transaction is
// rolled back by closing it.
CDB_::~CDB_() = default;

void CDB_::requireNotInRowCallback() const {
    if (inRowCallback_) refuse("use a separate CDB inside a row callback");
}

void CDB_::requireTransactionControl() const {
    requireNotInRowCallback();
    if (inTransactionBody_) refuse("transaction body owns transaction control");
}

// With auto-commit on, the caller that opened the transaction must also end it. With it off the
// result is false, and the transaction stays open across calls until commit or rollback.
bool CDB_::openTransaction_() {
    if (transaction_) return false;
    transaction_ = PgWork::transaction(*connection_);
    aborted_ = false;
    return autoCommit_;
}

// The counter is raised before use and is not reset, so names do not repeat within a connection;
// prefix "x" would give x1, then x2.
std::string CDB_::nextName_(const char* prefix) {
    return prefix + std::to_string(++nameCounter_);
}

PgResult CDB_::execInTransaction(PgWork& work, const std::string& sql, const SqlParams& parameters) {
    try {
        return work.exec(sql, parameters);
    } catch (const PgServerError& e) {
        // PostgreSQL rejects further statements in a failed transaction until it is rolled back.
        // Work that runs outside transaction_ must not mark it as aborted.
        if (&work == transaction_.get()) aborted_ = true;
        noteServerError_(e);
        throw;
    }
}

std::vector<PgResult> CDB_::execBatchInTransaction(PgWork& work, const std::vector<std::string>& statements) {
    try {
        return work.execBatch(statements);
    } catch (const PgServerError& e) {
        if (&work == transaction_.get()) aborted_ = true;
        noteServerError_(e);
        throw;
    }
}

PgResult CDB_::execJoinedInTransaction(PgWork& work, const std::vector<std::string>& statements) {
    try {
        return work.execJoined(statements);
    } catch (const PgServerError& e) {
        if (&work == transaction_.get()) aborted_ = true;
        noteServerError_(e);
        throw;
    }
}

bool CDB_::noteServerError_(const PgServerError& error) noexcept {
    for (const char* state : kUndefinedObjectStates)
        if (error.sqlstate() == state) {
            // Passes false because the definition was not changed through this call; the
            // remembered records are merely out of date.
            dropCatalog_(false);
            return true;
        }
    return false;
}

void CDB_::commit_() {
    // PostgreSQL answers a commit of a failed transaction with a rollback, so committing here
    // would look like success although nothing was kept.
    if (aborted_) refuse("transaction is aborted; call rollback()");
    if (!transaction_) return;
    // Ownership leaves the member first, so inTransaction() is false even when the commit throws,
    // and a following rollback_() finds nothing to abort.
    std::unique_ptr<PgWork> tx = std::move(transaction_);
    catalogChangedInTransaction_ = false;
    tx->commit();
}

void CDB_::rollback_() noexcept {
    std::unique_ptr<PgWork> tx = std::move(transaction_);
    aborted_ = false;
    if (!tx) return;
    // Records read after the change describe definitions that the rollback undoes, so they must
    // not outlive it.
    if (catalogChangedInTransaction_) dropCatalog_(false);
    catalogChangedInTransaction_ = false;
    try {
        tx->abort();
    } catch (...) {
        // Failure paths only: the connection drops the transaction when the work object closes.
    }
}

// Unlike rollback_(), this one is called by the user: it checks who controls the transaction and
// lets an error from abort() through.
void CDB_::rollback() {
    requireTransactionControl();
    std::unique_ptr<PgWork> tx = std::move(transaction_);
    aborted_ = false;
    if (!tx) return;
    if (catalogChangedInTransaction_) dropCatalog_(false);
    catalogChangedInTransaction_ = false;
    tx->abort();
}

void CDB_::begin_() {
    requireTransactionControl();
    if (transaction_) refuse("a transaction is already active");
    transaction_ = PgWork::transaction(*connection_);
    aborted_ = false;
}

void CDB_::setAutoCommit_(bool on) {
    requireTransactionControl();
    if (transaction_) refuse("finish the active transaction before changing mode");
    autoCommit_ = on;
}

void CDB_::runTransaction_(const CDB::TransactionBody& body, CDB& self) {
    if (!body) refuse("empty transaction callback");
    // Stays outside the try block: if it refuses because a transaction is already active, the
    // handler must not roll back that transaction.
    begin_();
    try {
        inTransactionBody_ = true;
        body(self);
        inTransactionBody_ = false;
        // If the body caught a server error and returned normally, aborted_ is still set;
        // commit_() then refuses and the handler rolls back.
        commit_();
    } catch (...) {
        inTransactionBody_ = false;
        rollback_();
        throw;
    }
}

int64_t CDB_::execute_(const cstr& sql, const CVector<cvar>& parameters) {
    const std::string keyword = statementKeyword(sql);
    for (const char* refused : kRefusedKeywords)
        if (keyword == refused) refuse("use CDB methods for transaction/COPY control");
    // Parameters are converted before a transaction is opened, so a value that is refused leaves
    // no transaction behind.
    const SqlParams params = toParameters(parameters);
    bool keepsDefinitions = false;
    for (const char* data : kDataKeywords)
        keepsDefinitions = keepsDefinitions || keyword == data;
    return withTransaction_([&](PgWork& work) {
        // Must run inside the body, where transaction_ is set; only then does dropCatalog_ record
        // that a rollback has to forget later reads too.
        if (!keepsDefinitions) dropCatalog_(true);
        const PgResult result = execInTransaction(work, sql, params);
        // The command has already run, as with INSERT ... RETURNING. The refusal undoes it when
        // this call owns the transaction; otherwise its effect stays in the open transaction.
        if (result.columns() > 0) refuse("execute() expects a command without rows");
        return result.affectedRows();
    });
}

} // namespace vx
