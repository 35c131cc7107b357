/* The C interface driven from C: this file is compiled as C, so the header must be pure C. */
#include <stdio.h>
#include <string.h>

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

int main(void) {
    CHECK(cTessarinABIVersion() == 1);
    values();
    runtimes();
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
