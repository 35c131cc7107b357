/* The C interface driven from C: this file is compiled as C, so the header must be pure C. */
#define _POSIX_C_SOURCE 200809L

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vx/tessarin.h"

static int failures = 0;

#define CHECK(condition)                                                                                     \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition);                                  \
            ++failures;                                                                                      \
        }                                                                                                    \
    } while (0)

/* Succeeds when the call did; else prints and releases its error. */
static int ok(cError* error) {
    if (!error) return 1;
    fprintf(stderr, "unexpected %s: %s\n", cErrorType(error), cErrorMessage(error));
    cErrorRelease(error);
    return 0;
}

/* Whether the call failed with this type and message; releases the error. */
static int fails(cError* error, const char* type, const char* message) {
    int matched = error && strcmp(cErrorType(error), type) == 0 && strcmp(cErrorMessage(error), message) == 0;
    if (error && !matched) fprintf(stderr, "got %s: %s\n", cErrorType(error), cErrorMessage(error));
    cErrorRelease(error);
    return matched;
}

/* Whether the call failed with an error of this type; releases the error. */
static int failsAs(cError* error, const char* type) {
    int matched = error && strcmp(cErrorType(error), type) == 0;
    cErrorRelease(error);
    return matched;
}

static void values(void) {
    CVarHandle* map = NULL;
    CVarHandle* number = NULL;
    CVarHandle* text = NULL;
    CVarHandle* kvon = NULL;
    CVarHandle* stored = NULL;
    CVarHandle* restored = NULL;
    CVarHandle* entry = NULL;
    int64_t integer = 0;
    size_t size = 0;
    char bytes[64];

    CHECK(ok(cVarCreate(cVarTypeMap, &map)));
    CHECK(ok(cVarInteger(42, &number)));
    CHECK(ok(cVarBytes(cVarTypeString, "hello", 5, &text)));
    CHECK(ok(cVarSetKey(map, "n", 1, number)));
    CHECK(ok(cVarSetKey(map, "s", 1, text)));
    CHECK(ok(cVarSize(map, &size)));
    CHECK(size == 2);

    CHECK(ok(cVarGetKey(map, "n", 1, &entry)));
    CHECK(ok(cVarGetInteger(entry, &integer)));
    CHECK(integer == 42);
    cVarRelease(entry);
    entry = (CVarHandle*)&entry;
    CHECK(
        fails(cVarGetKey(map, "missing", 7, &entry), "COutOfRangeError", "unordered_map::at: key not found"));
    CHECK(entry == NULL);

    /* KVON text, and the byte encoding there and back. */
    CHECK(ok(cVarKVON(number, &kvon)));
    CHECK(ok(cVarGetBytes(kvon, &entry)));
    CHECK(ok(cVarSize(entry, &size)));
    CHECK(size == 2);
    CHECK(ok(cVarCopyBytes(entry, bytes, sizeof bytes)));
    CHECK(memcmp(bytes, "42", 2) == 0);
    cVarRelease(entry);

    CHECK(ok(cVarStore(map, &stored)));
    CHECK(ok(cVarSize(stored, &size)));
    CHECK(size <= sizeof bytes);
    CHECK(ok(cVarCopyBytes(stored, bytes, sizeof bytes)));
    CHECK(ok(cVarRestore(bytes, size, &restored)));
    CHECK(ok(cVarGetKey(restored, "s", 1, &entry)));
    CHECK(ok(cVarSize(entry, &size)));
    CHECK(size == 5);
    cVarRelease(entry);

    CHECK(failsAs(cVarParse("[1,", 3, &entry), "CParseError"));
    CHECK(entry == NULL);
    CHECK(fails(cVarCreate(3, &entry), "CError", "type requires a value constructor"));

    cVarRelease(restored);
    cVarRelease(stored);
    cVarRelease(kvon);
    cVarRelease(text);
    cVarRelease(number);
    cVarRelease(map);
}

static void runtimes(void) {
    CRuntimeHandle* runtime = NULL;
    CHECK(fails(cRuntimeCreate(1, &runtime), "CError", "runtime needs 2 to 256 workers"));
    CHECK(runtime == NULL);
    CHECK(ok(cRuntimeCreate(4, &runtime)));
    cRuntimeRetain(runtime);
    cRuntimeRelease(runtime);
    cRuntimeRelease(runtime);
    CHECK(ok(cTessarinDrain()));
}

/* A port on 127.0.0.1 where nothing listens: bound once, then released. */
static int freePort(void) {
    struct sockaddr_in address;
    socklen_t length = sizeof address;
    int port = 0;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && bind(fd, (struct sockaddr*)&address, sizeof address) == 0 &&
        getsockname(fd, (struct sockaddr*)&address, &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

static _Atomic(CMessengerHandle*) admittedPeer;
static atomic_int releases;

static void released(void* context) {
    (void)context;
    atomic_fetch_add(&releases, 1);
}

/* Admits the peer whose first message is a map with "name", and keeps its handle. */
static cError* admit(void* context, CMessengerHandle* pending, CVarHandle* first, int* accept) {
    int has = 0;
    cError* error = cVarHasKey(first, "name", 4, &has);
    (void)context;
    if (error || !has) return error;
    cMessengerRetain(pending);
    atomic_store(&admittedPeer, pending);
    *accept = 1;
    return NULL;
}

/* Replies to a call with its "a" entry doubled; leaves every other message for receive. */
static cError* doubleCalls(void* context, CMessengerHandle* messenger, CVarHandle* message, int* handled) {
    int isCall = 0;
    CVarHandle* a = NULL;
    CVarHandle* doubled = NULL;
    CVarHandle* reply = NULL;
    int64_t value = 0;
    cError* error = cVarHasKey(message, "#C", 2, &isCall);
    (void)context;
    if (error || !isCall) return error;
    if (!(error = cVarGetKey(message, "a", 1, &a)) && !(error = cVarGetInteger(a, &value)) &&
        !(error = cVarInteger(value * 2, &doubled)) && !(error = cVarCreate(cVarTypeMap, &reply)) &&
        !(error = cVarSetKey(reply, "double", 6, doubled)))
        error = cMessengerSend(messenger, reply, cSendReply);
    cVarRelease(reply);
    cVarRelease(doubled);
    cVarRelease(a);
    *handled = 1;
    return error;
}

static int64_t integerAt(CVarHandle* map, const char* key) {
    CVarHandle* entry = NULL;
    int64_t value = -1;
    CHECK(ok(cVarGetKey(map, key, strlen(key), &entry)));
    CHECK(ok(cVarGetInteger(entry, &value)));
    cVarRelease(entry);
    return value;
}

static void messaging(void) {
    CRuntimeHandle* runtime = NULL;
    CServerHandle* server = NULL;
    CMessengerHandle* client = NULL;
    CMessengerHandle* peer = NULL;
    CVarHandle* message = NULL;
    CVarHandle* number = NULL;
    CVarHandle* got = NULL;
    int connected = 0;
    int port = freePort();

    CHECK(ok(cRuntimeCreate(4, &runtime)));
    CHECK(ok(cServerCreate(runtime, &server)));
    CHECK(ok(cServerCallback(server, NULL, admit, released)));
    CHECK(ok(cServerListen(server, port)));
    CHECK(ok(cMessengerCreate(runtime, &client)));
    CHECK(fails(cMessengerConnect(client, "a\0b", 3, port, &connected), "CError", "host contains NUL"));
    CHECK(ok(cMessengerConnect(client, "127.0.0.1", 9, port, &connected)));
    CHECK(connected == 1);

    /* The first message is admitted and answered. */
    CHECK(ok(cVarCreate(cVarTypeMap, &message)));
    CHECK(ok(cVarInteger(21, &number)));
    CHECK(ok(cVarSetKey(message, "name", 4, number)));
    CHECK(ok(cVarSetKey(message, "a", 1, number)));
    CHECK(ok(cMessengerSend(client, message, cSendQueued)));
    CHECK(ok(cMessengerReceive(client, &got, 20)));
    CHECK(got != NULL);
    cVarRelease(got);
    peer = atomic_load(&admittedPeer);
    CHECK(peer != NULL);
    if (!peer) return;

    /* A call answered by the peer's message callback, and a plain message left for receive. */
    CHECK(ok(cMessengerCallbacks(peer, NULL, doubleCalls, NULL, released)));
    CHECK(ok(cMessengerCall(client, message, &got)));
    CHECK(got && integerAt(got, "double") == 42);
    cVarRelease(got);
    CHECK(ok(cMessengerSend(client, message, cSendNow)));
    CHECK(ok(cMessengerReceive(peer, &got, -1)));
    CHECK(got && integerAt(got, "a") == 21);
    cVarRelease(got);
    CHECK(ok(cMessengerReceive(peer, &got, 0)));
    CHECK(got == NULL);
    CHECK(fails(cMessengerSend(peer, message, 3), "CError", "invalid send mode"));
    CHECK(cMessengerCallbackError(peer) == NULL);

    /* Closing the server drops its callback; releasing the peer closes the client's connection. */
    CHECK(ok(cServerClose(server)));
    CHECK(fails(cServerListen(server, port), "CError", "server is closed"));
    cMessengerRelease(peer);
    CHECK(ok(cMessengerReceive(client, &got, 20)));
    CHECK(got == NULL);
    CHECK(ok(cMessengerConnected(client, &connected)));
    CHECK(connected == 0);

    cVarRelease(number);
    cVarRelease(message);
    cMessengerRelease(client);
    cServerRelease(server);
    cRuntimeRelease(runtime);
    CHECK(ok(cTessarinDrain()));
    CHECK(atomic_load(&releases) == 2);
}

int main(void) {
    CHECK(cTessarinABIVersion() == 1);
    values();
    runtimes();
    messaging();
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
