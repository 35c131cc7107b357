// Connections, errors, execute and the transaction model against a real server.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "PgSupport.h"
#include "support/Loopback.h"

namespace vx::test {
namespace {

// send() may take only part of the bytes, so the loop goes on from done until all are sent.
// MSG_NOSIGNAL turns a peer that has closed its socket into an error return; without it SIGPIPE
// would end the whole test process. On an error the rest is dropped silently.
void writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += size_t(n);
    }
}

// Frames a server message: the type byte, then a big-endian length that counts itself and the body
// but not the type byte. A body of "I" gives the length 5 and 6 bytes in all.
std::string message(char type, const std::string& body) {
    const uint32_t length = htonl(uint32_t(body.size() + 4));
    std::string out(1, type);
    out.append(reinterpret_cast<const char*>(&length), 4);
    return out + body;
}

// A server that answers the start-up with server_version 14.0 and nothing else.
class Version14Server {
public:
    // The lambda holds this, so the object has to stay where it was built until the thread has
    // ended. It serves a single connection.
    Version14Server() {
        thread_ = std::thread([this] {
            const int fd = listener_.accept();
            if (fd < 0) return;
            char buffer[1024];
            (void)::recv(fd, buffer, sizeof buffer, 0); // the start-up packet
            // The explicit lengths keep the NUL bytes that a C string constructor would stop at:
            // 15 bytes for the name with its NUL and 5 for the value make 20. The client needs all
            // three messages, up to 'Z', before it counts as connected and can look at the
            // version.
            writeAll(fd, message('R', std::string(4, '\0')) +
                             message('S', std::string("server_version\0"
                                                      "14.0\0",
                                                      20)) +
                             message('Z', "I"));
            // Whatever the client sends now is read and dropped until it closes its side, so the
            // refusal comes from the version and not from a connection cut short.
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
            ::close(fd);
        });
    }
    // Waits for the client to close its socket, which ends the recv loop. The join has to come
    // before the members are destroyed, because the thread still uses listener_.
    ~Version14Server() { thread_.join(); }
    int port() const { return listener_.port(); }

private:
    // Declared before thread_ so that it is built first: the thread accepts on it, and port() is
    // valid as soon as the constructor returns.
    LoopbackListener listener_;
    std::thread thread_;
};

TEST(CDBConnectionTest, RefusesNulBeforeConnecting) {
    // 14 characters of host setting, the NUL and the x make the length 16. Cut at the NUL, the
    // text would look like a valid connection string.
    EXPECT_EQ(errorOf([] { CDB db(cstr(std::string("host=127.0.0.1\0x", 16))); }),
              "CDB: SQL text cannot contain NUL; use a serialized cvar column");
}

TEST(CDBConnectionTest, RefusesServersBefore15) {
    Version14Server server;
    // Both kinds of encryption are switched off because the server takes the first packet as the
    // start-up; a negotiation request sent first would get an answer that does not fit it.
    const std::string text = "host=127.0.0.1 port=" + std::to_string(server.port()) +
                             " user=u dbname=d sslmode=disable gssencmode=disable";
    EXPECT_EQ(errorOf([&] { CDB db(text); }), "CDB: PostgreSQL 15 or newer is required");
}

TEST(CDBConnectionTest, UnreachableServerIsAnExternalError) {
    const std::string text = "host=127.0.0.1 port=" + std::to_string(unusedPort()) + " user=u dbname=d";
    const std::string error = errorOf<CExternalError>([&] { CDB db(text); });
    EXPECT_NE(error.find("127.0.0.1"), std::string::npos) << error;
}

class CDBTransactionTest : public PgTest {
protected:
    // A fatal assertion in the base SetUp() only leaves that function, so the state is checked
    // before db is used.
    void SetUp() override {
        PgTest::SetUp();
        if (!HasFatalFailure()) sql("CREATE TABLE " + schema + ".t (id bigint PRIMARY KEY, name text)");
    }
};

TEST_F(CDBTransactionTest, ExecuteRefusesTransactionAndCopyControl) {
    // The first word counts, whatever its case, after blanks and comments, which may nest. In the
    // last text a scanner that ended line comments only at a newline would find SELECT and let the
    // COMMIT through, while the server ends the comment at the carriage return.
    const char* refused[] = {" /* a /* b */ */ -- c\n begin",
                             "commit prepared 'x'",
                             "start transaction",
                             "copy t from stdin",
                             "ROLLBACK",
                             "savepoint a",
                             "Discard all",
                             "-- ends at a carriage return\rCOMMIT\nSELECT 1"};
    for (const char* text : refused)
        EXPECT_EQ(errorOf([&] { db->execute(text, {}); }),
                  "CDB: use CDB methods for transaction/COPY control")
            << text;
    EXPECT_EQ(errorOf([&] { db->execute("/* open", {}); }), "CDB: unterminated SQL comment");
    EXPECT_EQ(errorOf([&] { db->execute("(select 1)", {}); }), "CDB: expected a SQL statement");
}

TEST_F(CDBTransactionTest, ExecuteCountsRowsAndRefusesResults) {
    sql("INSERT INTO " + schema + ".t VALUES (1,'a'),(2,'b'),(3,'c'),(4,'d')");
    EXPECT_EQ(db->execute("UPDATE " + schema + ".t SET name = $1 WHERE id < $2", {cvar("x"), cvar(4)}), 3);
    // RETURNING makes the command deliver rows. The refusal has to undo the deletion too, since
    // the call owns its transaction.
    EXPECT_EQ(errorOf([&] { db->execute("DELETE FROM " + schema + ".t RETURNING id", {}); }),
              "CDB: execute() expects a command without rows");
    EXPECT_EQ(count("t"), 4) << "the refused statement was rolled back";
    EXPECT_FALSE(db->inTransaction());
}

TEST_F(CDBTransactionTest, ServerErrorsCarryTheirSqlState) {
    // rfind(prefix, 0) looks at position 0 only, so the result 0 means that the message starts
    // with the prefix. 42P01 is the server's code for an undefined table.
    const std::string error =
        errorOf<CExternalError>([&] { db->execute("DELETE FROM " + schema + ".nothing", {}); });
    EXPECT_EQ(error.rfind("CDB SQLSTATE 42P01: ", 0), 0u) << error;
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
    try {
        db->execute("DELETE FROM " + schema + ".nothing", {});
    } catch (const CExternalError& e) {
        EXPECT_TRUE(e.cause());
    }
}

TEST_F(CDBTransactionTest, AutoCommitOffOpensATransactionUntilCommit) {
    db->setAutoCommit(false);
    EXPECT_FALSE(db->autoCommit());
    EXPECT_FALSE(db->inTransaction());
    // The transaction opens with the first statement, not with the change of mode above.
    db->execute("INSERT INTO " + schema + ".t VALUES (1, 'a')", {});
    EXPECT_TRUE(db->inTransaction());
    {
        // A second connection sees only committed rows, so it tells an open transaction from a
        // finished one: 0 rows here, 1 after the commit.
        CDB other(connection);
        EXPECT_EQ(int64_t(other.get("SELECT count(*) FROM " + schema + ".t", {})[0]), 0);
    }
    EXPECT_EQ(errorOf([&] { db->setAutoCommit(true); }),
              "CDB: finish the active transaction before changing mode");
    db->commit();
    EXPECT_FALSE(db->inTransaction());
    CDB other(connection);
    EXPECT_EQ(int64_t(other.get("SELECT count(*) FROM " + schema + ".t", {})[0]), 1);
}

TEST_F(CDBTransactionTest, ServerErrorAbortsAnExplicitTransactionUntilRollback) {
    db->begin();
    db->execute("INSERT INTO " + schema + ".t VALUES (1, 'a')", {});
    // The repeated primary key makes the server abort the transaction. From here on even commit()
    // is refused, and the transaction still counts as active until rollback(), which also takes
    // back the first row.
    EXPECT_NE(errorOf([&] { db->execute("INSERT INTO " + schema + ".t VALUES (1, 'a')", {}); }),
              "<no error>");
    const char* aborted = "CDB: transaction is aborted; call rollback()";
    EXPECT_EQ(errorOf([&] { db->execute("DELETE FROM " + schema + ".t", {}); }), aborted);
    EXPECT_EQ(errorOf([&] { db->get("SELECT 1", {}); }), aborted);
    EXPECT_EQ(errorOf([&] { db->commit(); }), aborted);
    EXPECT_TRUE(db->inTransaction());
    EXPECT_EQ(errorOf([&] { db->begin(); }), "CDB: a transaction is already active");
    db->rollback();
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(count("t"), 0);
}

TEST_F(CDBTransactionTest, ServerErrorInAutoCommitLeavesTheConnectionIdle) {
    EXPECT_NE(errorOf([&] { db->execute("INSERT INTO " + schema + ".t VALUES (NULL, 'a')", {}); }),
              "<no error>");
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(db->execute("INSERT INTO " + schema + ".t VALUES (1, 'a')", {}), 1);
}

TEST_F(CDBTransactionTest, RefusedValueLeavesAnExplicitTransactionUsable) {
    db->begin();
    db->execute("INSERT INTO " + schema + ".t VALUES (1, 'a')", {});
    // The value is refused without the server seeing an error, so the transaction is not aborted
    // and the next insert still works.
    EXPECT_EQ(errorOf([&] { db->execute("SELECT $1", {cvar(std::string("a\0b", 3))}); }),
              "CDB: SQL text cannot contain NUL; use a serialized cvar column");
    EXPECT_EQ(db->execute("INSERT INTO " + schema + ".t VALUES (2, 'b')", {}), 1);
    db->commit();
    EXPECT_EQ(count("t"), 2);
}

TEST_F(CDBTransactionTest, CommitAndRollbackWithoutTransactionDoNothing) {
    EXPECT_NO_THROW(db->commit());
    EXPECT_NO_THROW(db->rollback());
    EXPECT_FALSE(db->inTransaction());
}

TEST_F(CDBTransactionTest, TransactionBodyCommitsOrRollsBack) {
    db->transaction([&](CDB& self) { self.execute("INSERT INTO " + schema + ".t VALUES (1, 'a')", {}); });
    EXPECT_EQ(count("t"), 1);
    // The body's own exception reaches the caller unchanged, after its row has been rolled back.
    EXPECT_EQ(errorOf([&] {
                  db->transaction([&](CDB& self) {
                      self.execute("INSERT INTO " + schema + ".t VALUES (2, 'b')", {});
                      throw CError("stop");
                  });
              }),
              "stop");
    EXPECT_EQ(count("t"), 1);
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(errorOf([&] { db->transaction({}); }), "CDB: empty transaction callback");
}

TEST_F(CDBTransactionTest, TransactionBodyOwnsTransactionControl) {
    const char* owned = "CDB: transaction body owns transaction control";
    // The refused calls must not disturb the surrounding transaction, which still ends normally
    // when the body returns.
    db->transaction([&](CDB& self) {
        EXPECT_EQ(errorOf([&] { self.commit(); }), owned);
        EXPECT_EQ(errorOf([&] { self.rollback(); }), owned);
        EXPECT_EQ(errorOf([&] { self.begin(); }), owned);
        EXPECT_EQ(errorOf([&] { self.setAutoCommit(false); }), owned);
        EXPECT_EQ(errorOf([&] { self.transaction([](CDB&) {}); }), owned);
    });
    EXPECT_FALSE(db->inTransaction());
}

TEST_F(CDBTransactionTest, SwallowedServerErrorEndsTheBodyInRollback) {
    // The body returns normally, but the server has already aborted the transaction, so it cannot
    // be committed. transaction() rolls back and reports that, and the first row is lost as well.
    EXPECT_EQ(errorOf([&] {
                  db->transaction([&](CDB& self) {
                      self.execute("INSERT INTO " + schema + ".t VALUES (1, 'a')", {});
                      try {
                          self.execute("INSERT INTO " + schema + ".t VALUES (1, 'a')", {});
                      } catch (const CExternalError&) {
                      }
                  });
              }),
              "CDB: transaction is aborted; call rollback()");
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(count("t"), 0);
}

// Committed rows survive a client killed in the middle of a later transaction; the uncommitted ones
// never appear.
TEST_F(CDBTransactionTest, KilledClientLosesOnlyItsOpenTransaction) {
    // The child writes one byte once its second transaction is open, so the parent cannot kill it
    // too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        try {
            // The child opens a connection of its own: the inherited db shares its socket with the
            // parent, and use from both processes would mix up the protocol.
            CDB writer(connection);
            cvar rows = cvar::vector_t();
            for (int i = 0; i < 100; ++i)
                rows.push(cvar::map_t{{"id", cvar(i)}, {"name", cvar("saved")}});
            writer.insert(table("t"), rows);
            writer.begin();
            writer.execute("INSERT INTO " + schema + ".t VALUES (1000, 'open')", {});
            (void)!write(ready[1], "x", 1);
            pause();
        } catch (...) {
        }
        // _exit() skips the exit handlers and keeps the child from returning into the test
        // framework, which belongs to the parent.
        _exit(1);
    }
    // With the parent's write end closed, read() returns 0 if the child dies before its signal,
    // instead of waiting for ever.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    // SIGKILL cannot be caught, so the child runs no destructor and sends no rollback; the server
    // has to drop the open transaction by itself.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Tells the kill from a child that failed early and left through _exit(1).
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(count("t"), 100);
    EXPECT_EQ(int64_t(db->get("SELECT count(*) FROM " + schema + ".t WHERE name = 'open'", {})[0]), 0);
}

} // namespace
} // namespace vx::test
