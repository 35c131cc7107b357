/* The C interface of libtessarin: values, runtimes, messengers and servers for other languages.
 *
 * Every call returns an error handle, null on success, except where noted. A call with an output
 * for a new handle stores null there first, so the output is null after any failure. Text and byte
 * arguments come as a pointer and a length; they need no terminating NUL and may hold NUL bytes.
 * Handles are reference counted; a returned handle carries one reference for the caller. No call
 * ever lets an exception escape. Pure C: this header is also compiled as C. */
#ifndef VX_TESSARIN_H
#define VX_TESSARIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cError cError;
typedef struct CVarHandle CVarHandle;
typedef struct CRuntimeHandle CRuntimeHandle;
typedef struct CMessengerHandle CMessengerHandle;
typedef struct CServerHandle CServerHandle;

/* Type tags of the values that may cross this interface. */
enum {
    cVarTypeNone = 1,
    cVarTypeNull = 2,
    cVarTypeBool = 4,
    cVarTypeInteger = 5,
    cVarTypeFloat = 6,
    cVarTypeString = 7,
    cVarTypeSymbol = 8,
    cVarTypeVector = 9,
    cVarTypeFunction = 10,
    cVarTypeMap = 11,
    cVarTypeBuffer = 12,
    cVarTypePacked = 13,
    cVarTypeSet = 16
};

/* A value's tag word split into its fields; cVarSetTag takes the word packed: type in bits 0-7,
 * flags in bits 8-15, file in bits 16-31, line in bits 32-63. */
typedef struct cVarTag {
    uint8_t type;
    uint8_t flags;
    uint16_t file;
    uint32_t line;
} cVarTag;

/* ---- version and errors ---- */
int cTessarinABIVersion(void); /* 1 */
/* The class name of the held error ("" for null); static text. */
const char* cErrorType(const cError* error);
/* The message of the held error ("" for null); valid while the handle lives. */
const char* cErrorMessage(const cError* error);
/* A new handle for the error's cause, or null. */
cError* cErrorCause(const cError* error);
void cErrorRelease(cError* error);
/* Always a handle: a plain error with the text as its message. */
cError* cErrorCreate(const char* text, size_t length);

/* ---- values: reference counts ---- */
void cVarRetain(CVarHandle* value);
/* The release that brings the count to zero destroys the value on the calling thread. */
void cVarRelease(CVarHandle* value);

/* ---- values: creating ---- */
cError* cVarCreate(int type, CVarHandle** out);
cError* cVarInteger(int64_t value, CVarHandle** out);
cError* cVarFloat(double value, CVarHandle** out);
cError* cVarBool(int flag, CVarHandle** out);
cError* cVarBytes(int type, const void* bytes, size_t length, CVarHandle** out);
cError* cVarFunction(const char* name, size_t nameLength, const CVarHandle* arguments, CVarHandle** out);
cError* cVarCopy(const CVarHandle* source, CVarHandle** out);
cError* cVarParse(const char* text, size_t length, CVarHandle** out);
cError* cVarRestore(const void* bytes, size_t length, CVarHandle** out);

/* ---- values: reading ---- */
cError* cVarGetTag(const CVarHandle* value, cVarTag* result);
cError* cVarGetInteger(const CVarHandle* value, int64_t* result);
cError* cVarGetFloat(const CVarHandle* value, double* result);
cError* cVarGetBool(const CVarHandle* value, int* result);
cError* cVarSize(const CVarHandle* value, size_t* result);
cError* cVarGetBytes(const CVarHandle* value, CVarHandle** out);
cError* cVarCopyBytes(const CVarHandle* value, void* destination, size_t capacity);
cError* cVarGetIndex(const CVarHandle* value, size_t index, CVarHandle** out);
cError* cVarGetKey(const CVarHandle* value, const char* key, size_t keyLength, CVarHandle** out);
cError* cVarHasKey(const CVarHandle* value, const char* key, size_t keyLength, int* result);
cError* cVarElements(const CVarHandle* value, CVarHandle** out);
cError* cVarKVON(const CVarHandle* value, CVarHandle** out);
cError* cVarStore(const CVarHandle* value, CVarHandle** out);

/* ---- values: changing ---- */
cError* cVarAssign(CVarHandle* target, const CVarHandle* source);
cError* cVarSetTag(CVarHandle* value, uint64_t tag);
cError* cVarSetIndex(CVarHandle* target, size_t index, const CVarHandle* value);
cError* cVarAppend(CVarHandle* target, const CVarHandle* value);
cError* cVarSetKey(CVarHandle* target, const char* key, size_t keyLength, const CVarHandle* value);
cError* cVarRemoveKey(CVarHandle* target, const char* key, size_t keyLength);
cError* cVarEraseRange(CVarHandle* target, size_t position, size_t count);

/* ---- runtimes and cleanup ---- */
/* A pool of 2 to 256 worker threads on which messengers and servers run their callbacks. */
cError* cRuntimeCreate(size_t workers, CRuntimeHandle** out);
void cRuntimeRetain(CRuntimeHandle* runtime);
/* The last release hands the runtime to the cleanup thread, so it may run on any thread. */
void cRuntimeRelease(CRuntimeHandle* runtime);
/* Waits until every handle released so far has been disposed of; refused inside a callback. */
cError* cTessarinDrain(void);

/* ---- callbacks of messengers and servers ---- */
/* They run on the runtime's workers. A callback fails by returning an error made with cErrorCreate,
 * which the library owns from then on; null is success. Handles passed to a callback are borrowed:
 * retain one to keep it. */
typedef void (*cReleaseCallback)(void* context);
/* Set *handled to 1 to consume the message; else it stays for cMessengerReceive, as the callback left it. */
typedef cError* (*cMessageCallback)(void* context, CMessengerHandle* messenger, CVarHandle* message,
                                    int* handled);
typedef cError* (*cCloseCallback)(void* context, CMessengerHandle* messenger);
/* Set *accept to 1 to admit the peer. The pending messenger is usable only inside the callback until the
 * server has decided. */
typedef cError* (*cAdmissionCallback)(void* context, CMessengerHandle* pending, CVarHandle* firstMessage,
                                      int* accept);

/* ---- messengers ---- */
cError* cMessengerCreate(CRuntimeHandle* runtime, CMessengerHandle** out);
void cMessengerRetain(CMessengerHandle* messenger);
/* The last release hands the messenger to the cleanup thread, which closes it. */
void cMessengerRelease(CMessengerHandle* messenger);
/* Replaces the callbacks; the old release function runs once no callback uses the old set. */
cError* cMessengerCallbacks(CMessengerHandle* messenger, void* context, cMessageCallback message,
                            cCloseCallback close, cReleaseCallback release);
/* The host may not contain NUL. */
cError* cMessengerConnect(CMessengerHandle* messenger, const char* host, size_t hostLength, int port,
                          int* connected);
cError* cMessengerConnected(CMessengerHandle* messenger, int* connected);
/* Closes and drops the callbacks; the handle stays until its last release. */
cError* cMessengerClose(CMessengerHandle* messenger);
/* Send modes of cMessengerSend. */
enum { cSendQueued = 0, cSendNow = 1, cSendReply = 2 };
cError* cMessengerSend(CMessengerHandle* messenger, const CVarHandle* value, int mode);
/* Sends a call and waits for the peer's reply. */
cError* cMessengerCall(CMessengerHandle* messenger, const CVarHandle* request, CVarHandle** out);
/* Waits at most `timeout` seconds (without limit when negative) for a message no callback took; the
 * output stays null when none came. */
cError* cMessengerReceive(CMessengerHandle* messenger, CVarHandle** out, double timeout);
cError* cMessengerSession(CMessengerHandle* messenger, CVarHandle** out);
cError* cMessengerSetSession(CMessengerHandle* messenger, const CVarHandle* session);
/* Takes out the last failure of a callback, null when none: not a failure of this call. */
cError* cMessengerCallbackError(CMessengerHandle* messenger);

/* ---- servers ---- */
/* Every peer is rejected until an admission callback is set. */
cError* cServerCreate(CRuntimeHandle* runtime, CServerHandle** out);
void cServerRetain(CServerHandle* server);
void cServerRelease(CServerHandle* server);
cError* cServerCallback(CServerHandle* server, void* context, cAdmissionCallback admission,
                        cReleaseCallback release);
/* Listens on every interface; port 0 takes any free port. */
cError* cServerListen(CServerHandle* server, int port);
/* Stops listening and drops the callback; closing twice succeeds. */
cError* cServerClose(CServerHandle* server);
/* Takes out the last failure of the admission callback, null when none. */
cError* cServerCallbackError(CServerHandle* server);

#ifdef __cplusplus
}
#endif

#endif
