// The HTTP client over libcurl's easy interface.
#include "vx/CHTTP.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "vx/KXParser.h"
#include "web/HTTPClientLimits.h"
#include "web/HTTPFilePart.h"
#include "web/JSONWriter.h"

namespace vx {

namespace {

// Bytes of an unreadable body quoted in the parse error: enough to recognise the answer, never a
// whole document.
constexpr size_t kQuotedBodyBytes = 200;

std::atomic<uint64_t> responseLimit{cMaxHTTPResponse};

// Where a started request stands. Shared with the request thread and with callers in `await`, so
// that whoever wakes last still has a live mutex to release.
struct RequestState {
    enum Phase {
        Idle,       // no request started
        Running,    // started and not yet claimed by an `await`
        Collecting, // an `await` is joining the thread and taking the outcome
    };

    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Idle;
    bool finished = false;     // the request thread has stored its outcome
    bool shuttingDown = false; // the handle is being destroyed; never cleared
    int awaiters = 0;          // callers inside `await`
};

} // namespace

class CHTTP_ {
public:
    CHTTP_(CHTTP* owner, CHTTP::Type type);
    ~CHTTP_();
    CHTTP_(const CHTTP_&) = delete;
    CHTTP_& operator=(const CHTTP_&) = delete;

    // Throws "request already in progress" between `start` and the end of its `await`.
    void refuseWhileStarted() const;
    template <class T> void setOption(CURLoption option, T value);
    curl_mimepart* addPart(const cstr& name);
    void setBody(const cstr& body);

    cvar perform_();
    void run_();
    void start();
    cvar await();
    void shutDown();

    static size_t callback(char* data, size_t size, size_t count, void* object);
    static size_t headCallback(char* data, size_t size, size_t count, void* object);

    static std::once_flag ready_;

    CHTTP* owner_;
    CHTTP::Type type_;
    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr;
    curl_mime* form_ = nullptr;
    std::atomic<int64_t> status_{0};
    double timeout_ = -1.0;
    std::unique_ptr<KVONParser> parser_;
    std::thread thread_;
    cvar result_;
    cstr body_;
    CBuffer response_;
    std::exception_ptr error_;
    uint64_t responseLimit_ = cMaxHTTPResponse; // of the request in progress
    uint64_t headBytes_ = 0;                    // head and trailer bytes of the request in progress
    std::shared_ptr<RequestState> state_ = std::make_shared<RequestState>();
};

std::once_flag CHTTP_::ready_;

CHTTP_::CHTTP_(CHTTP* owner, CHTTP::Type type) : owner_(owner), type_(type) {
    // A failed initialisation leaves the flag unset, so the next construction tries again.
    std::call_once(ready_, [] {
        if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) throw CError("failed to initialize curl");
    });
    curl_ = curl_easy_init();
    if (!curl_) throw CError("failed to create HTTP request");
    try {
        setOption(CURLOPT_WRITEFUNCTION, &CHTTP_::callback);
        setOption(CURLOPT_WRITEDATA, static_cast<void*>(this));
        setOption(CURLOPT_HEADERFUNCTION, &CHTTP_::headCallback);
        setOption(CURLOPT_HEADERDATA, static_cast<void*>(this));
        setOption(CURLOPT_FOLLOWLOCATION, 1L);
        setOption(CURLOPT_MAXREDIRS, cMaxHTTPRedirects);
        setOption(CURLOPT_NOSIGNAL, 1L);
    } catch (...) {
        curl_easy_cleanup(curl_);
        throw;
    }
}

CHTTP_::~CHTTP_() {
    shutDown();
    // The form and the header list are in use by the easy handle until it is cleaned up.
    curl_easy_cleanup(curl_);
    curl_mime_free(form_);
    curl_slist_free_all(headers_);
}

// Wakes callers blocked in `await` on other threads with an error, waits until they have left,
// then waits for a request thread that nobody awaited. The transfer is not cancelled.
void CHTTP_::shutDown() {
    {
        std::unique_lock lock(state_->mutex);
        state_->shuttingDown = true;
        state_->changed.notify_all();
        state_->changed.wait(lock, [&] { return state_->awaiters == 0; });
    }
    if (thread_.joinable()) thread_.join();
}

void CHTTP_::refuseWhileStarted() const {
    std::lock_guard lock(state_->mutex);
    if (state_->phase != RequestState::Idle) throw CError("request already in progress");
}

template <class T> void CHTTP_::setOption(CURLoption option, T value) {
    const CURLcode code = curl_easy_setopt(curl_, option, value);
    if (code != CURLE_OK) throw CError(cstr("failed to set HTTP option: ") + curl_easy_strerror(code));
}

curl_mimepart* CHTTP_::addPart(const cstr& name) {
    if (!form_) {
        form_ = curl_mime_init(curl_);
        if (!form_) throw CError("failed to allocate HTTP form");
        setOption(CURLOPT_MIMEPOST, form_);
    }
    curl_mimepart* part = curl_mime_addpart(form_);
    if (!part) throw CError("failed to allocate HTTP form field");
    curl_mime_name(part, name.c_str());
    return part;
}

void CHTTP_::setBody(const cstr& body) {
    body_ = body;
    // The length first, so that the copy takes every byte, zero bytes included.
    setOption(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body_.size()));
    setOption(CURLOPT_COPYPOSTFIELDS, body_.data());
}

size_t CHTTP_::callback(char* data, size_t size, size_t count, void* object) {
    auto* self = static_cast<CHTTP_*>(object);
    size_t bytes = 0;
    // A refused piece (0) makes libcurl fail the transfer.
    if (__builtin_mul_overflow(size, count, &bytes)) return 0;
    try {
        // A body without a length (close-delimited or chunked) is only bounded here.
        if (bytes > self->responseLimit_ - self->response_.size())
            throw CError(httpResponseTooLargeMessage(self->responseLimit_));
        // The room never passes the limit and the zero byte a JSON answer gets at its end.
        self->response_.reserveWithin_(bytes, self->responseLimit_ + 1);
        self->response_.write(data, bytes);
    } catch (...) {
        self->error_ = std::current_exception();
        return 0;
    }
    return bytes;
}

// libcurl keeps trailer fields without a bound; status lines, header and trailer fields all pass here.
size_t CHTTP_::headCallback(char*, size_t size, size_t count, void* object) {
    auto* self = static_cast<CHTTP_*>(object);
    size_t bytes = 0;
    if (__builtin_mul_overflow(size, count, &bytes)) return 0;
    if (bytes > cMaxHTTPHead - self->headBytes_) {
        self->error_ = std::make_exception_ptr(CError(httpHeadTooLargeMessage(cMaxHTTPHead)));
        return 0;
    }
    self->headBytes_ += bytes;
    return bytes;
}

cvar CHTTP_::perform_() {
    response_.resize(0);
    response_.seek(0);
    status_.store(0);
    error_ = nullptr;
    headBytes_ = 0;
    if (headers_) setOption(CURLOPT_HTTPHEADER, headers_);
    if (timeout_ >= 0) setOption(CURLOPT_TIMEOUT_MS, long(std::ceil(timeout_ * 1000.0)));
    // An announced length past the limit fails before the body comes.
    responseLimit_ = responseLimit.load();
    setOption(CURLOPT_MAXFILESIZE_LARGE, curl_off_t(responseLimit_));

    const CURLcode code = curl_easy_perform(curl_);
    if (error_ || code != CURLE_OK) {
        // The bytes of a failed request are not kept.
        { const CBuffer dropped(std::move(response_)); }
        if (error_) std::rethrow_exception(error_);
        if (code == CURLE_FILESIZE_EXCEEDED) throw CError(httpResponseTooLargeMessage(responseLimit_));
        throw CError(cstr("request failed: ") + curl_easy_strerror(code));
    }
    long answer = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &answer);
    status_.store(answer);

    const auto* bytes = reinterpret_cast<const char*>(response_.data());
    const size_t size = response_.size();
    switch (type_) {
    // The answer's own array is handed over, so a large answer is never held twice.
    case CHTTP::Buffer: response_.seek(0); return cvar(std::move(response_));
    case CHTTP::JSON: {
        if (!parser_) parser_ = std::make_unique<KVONParser>();
        if (size && std::memchr(bytes, 0, size)) throw CError("zero byte in JSON response");
        response_.reserveWithin_(1, responseLimit_ + 1);
        response_.writeByte(0);
        const auto* text = reinterpret_cast<const char*>(response_.data());
        try {
            return parser_->parse(text, false);
        } catch (const CParseError&) {
            throw CError("failed to parse response: " + cstr(text, std::min(size, kQuotedBodyBytes)));
        }
    }
    case CHTTP::Text: return cvar(size ? cstr(bytes, size) : cstr());
    }
    throw CError("invalid HTTP response type");
}

void CHTTP_::run_() {
    try {
        result_ = perform_();
    } catch (...) {
        error_ = std::current_exception();
    }
    std::lock_guard lock(state_->mutex);
    state_->finished = true;
    state_->changed.notify_all();
}

void CHTTP_::start() {
    std::lock_guard lock(state_->mutex);
    if (state_->phase != RequestState::Idle) throw CError("request already in progress");
    error_ = nullptr;
    result_ = cvar();
    status_.store(0);
    state_->finished = false;
    thread_ = std::thread([this] { run_(); });
    state_->phase = RequestState::Running;
}

cvar CHTTP_::await() {
    // Only the shared state is touched once the handle may be shutting down.
    const std::shared_ptr<RequestState> state = state_;
    std::unique_lock lock(state->mutex);
    if (state->phase != RequestState::Running) throw CError("no request in progress");
    ++state->awaiters;
    const auto leave = [&] {
        --state->awaiters;
        state->changed.notify_all();
    };
    state->changed.wait(lock, [&] {
        return state->finished || state->shuttingDown || state->phase != RequestState::Running;
    });
    if (state->shuttingDown) {
        leave();
        throw CError("HTTP client is shutting down");
    }
    if (state->phase != RequestState::Running) {
        leave();
        throw CError("no request in progress");
    }
    state->phase = RequestState::Collecting;
    lock.unlock();

    thread_.join();
    std::exception_ptr error = error_;
    cvar result = std::move(result_);
    result_ = cvar();

    lock.lock();
    state->phase = RequestState::Idle;
    leave();
    lock.unlock();
    if (error) std::rethrow_exception(error);
    return result;
}

// ---- the public handle: every failure leaves as a member of the error family

namespace {
template <class F> auto translated(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        translateCurrentException();
    }
}
} // namespace

CHTTP::CHTTP(Type type) : impl_(translated([&] { return new CHTTP_(this, type); })) {}

CHTTP::~CHTTP() {
    delete impl_;
}

void CHTTP::unsafeSSL() {
    translated([&] {
        impl_->refuseWhileStarted();
        impl_->setOption(CURLOPT_SSL_VERIFYPEER, 0L);
        impl_->setOption(CURLOPT_SSL_VERIFYHOST, 0L);
    });
}

void CHTTP::setURL(const cstr& url) {
    translated([&] {
        impl_->refuseWhileStarted();
        impl_->setOption(CURLOPT_URL, url.c_str());
    });
}

void CHTTP::setType(const cstr& method) {
    translated([&] {
        impl_->refuseWhileStarted();
        impl_->setOption(CURLOPT_CUSTOMREQUEST, method.c_str());
    });
}

void CHTTP::setTimeout(double seconds) {
    translated([&] {
        impl_->refuseWhileStarted();
        // NaN fails both comparisons; the product must fit libcurl's signed millisecond count.
        if (!(seconds >= 0.0) || !(seconds * 1000.0 < 9223372036854775808.0))
            throw CError("invalid HTTP timeout");
        impl_->timeout_ = seconds;
    });
}

void CHTTP::addHeader(const cstr& line) {
    translated([&] {
        impl_->refuseWhileStarted();
        curl_slist* list = curl_slist_append(impl_->headers_, line.c_str());
        if (!list) throw CError("failed to allocate HTTP header");
        impl_->headers_ = list;
    });
}

void CHTTP::addPost(const cstr& name, const cstr& value) {
    addPost(name, value.data(), value.size());
}

void CHTTP::addPost(const cstr& name, const char* data, size_t size) {
    translated([&] {
        impl_->refuseWhileStarted();
        curl_mime_data(impl_->addPart(name), data, size);
    });
}

void CHTTP::postFile(const cstr& name, const cstr& path) {
    translated([&] {
        impl_->refuseWhileStarted();
        if (!detail::isRegularFile(path)) throw CError("invalid file: " + path);
        rk::setFilePart(impl_->addPart(name), path, impl_->error_);
    });
}

void CHTTP::setPost(const cstr& body) {
    translated([&] {
        impl_->refuseWhileStarted();
        impl_->setBody(body);
    });
}

void CHTTP::setPost(const std::string& body) {
    setPost(cstr(body));
}

void CHTTP::setPost(const cvar& value) {
    translated([&] {
        impl_->refuseWhileStarted();
        std::ostringstream text;
        writeJSON(text, value, cstr());
        impl_->setBody(cstr(std::move(text).str()));
    });
}

cvar CHTTP::run() {
    return translated([&] {
        impl_->refuseWhileStarted();
        return impl_->perform_();
    });
}

void CHTTP::start() {
    translated([&] { impl_->start(); });
}

cvar CHTTP::await() {
    return translated([&] { return impl_->await(); });
}

int64_t CHTTP::status() const {
    return impl_->status_.load();
}

cstr CHTTP::escape(const cstr& text) {
    return translated([&] {
        impl_->refuseWhileStarted();
        if (text.size() >= (size_t(1) << 31)) throw CError("HTTP escape input is too large");
        char* escaped = curl_easy_escape(impl_->curl_, text.data(), int(text.size()));
        if (!escaped) throw CError("failed to escape HTTP value");
        const std::unique_ptr<char, decltype(&curl_free)> owned(escaped, &curl_free);
        return cstr(escaped);
    });
}

void detail::setHTTPResponseLimit(uint64_t bytes) {
    responseLimit.store(bytes);
}

bool detail::isRegularFile(const cstr& path) {
    return std::filesystem::is_regular_file(std::filesystem::path(static_cast<const std::string&>(path)));
}

} // namespace vx
