// The HTTP client: one request at a time through libcurl, run on the caller's thread or on a thread
// of its own, with the answer's body handed back as text, as a parsed value or as bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vx/cvar.h"

namespace vx {

class CHTTP_;

class CHTTP {
public:
    // How the answer's body becomes the result of a request. The underlying type is fixed, so any
    // number is a valid Type; one that names no enumerator fails each request after its transfer.
    enum Type : int {
        Text = 0,   // a string of every byte of the body
        JSON = 1,   // the value the KVON parser reads from the body
        Buffer = 2, // a buffer holding a copy of the body
    };

    explicit CHTTP(Type type);
    // Waits for a started request that was not awaited, and for callers blocked in `await` on
    // other threads (they are woken with an error first).
    ~CHTTP();
    CHTTP(const CHTTP&) = delete;
    CHTTP& operator=(const CHTTP&) = delete;

    // Settings stay for every later request of the object. Each setter, `run`, `start` and `escape`
    // refuse with "request already in progress" between `start` and `await`.

    // Turns off the checks of the server's certificate chain and host name; there is no way back.
    void unsafeSSL();
    void setURL(const cstr& url);
    // The request method as text ("DELETE"); without it GET, or POST when a body or form is set.
    void setType(const cstr& method);
    // A limit for each whole request: 0 or more seconds, rounded up to milliseconds; 0 is none.
    void setTimeout(double seconds);
    // One complete header line ("Name: value"); headers accumulate.
    void addHeader(const cstr& line);
    // One form field of text or of `size` bytes at `data`.
    void addPost(const cstr& name, const cstr& value);
    void addPost(const cstr& name, const char* data, size_t size);
    // One form field whose content is the regular file at `path`, read when the request is sent.
    void postFile(const cstr& name, const cstr& path);
    // The request body, any bytes; a value is sent as its JSON text.
    void setPost(const cstr& body);
    void setPost(const std::string& body);
    void setPost(const cvar& value);

    // Performs the request on the calling thread and returns the result.
    cvar run();
    // Performs the request on a thread of its own; `await` joins it and returns the result or
    // throws the request's error.
    void start();
    cvar await();
    // 0 until the answer of the current request has arrived, then its HTTP status code. Any
    // thread may read it at any time.
    int64_t status() const;

    // The text with every byte but letters, digits, "-", ".", "_" and "~" percent-encoded.
    cstr escape(const cstr& text);

private:
    CHTTP_* impl_;
};

namespace detail {
// Whether `path` names a regular file, symbolic links followed; false when it does not exist.
bool isRegularFile(const cstr& path);
} // namespace detail

} // namespace vx
