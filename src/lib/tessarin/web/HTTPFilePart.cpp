// A file's bytes as a form part's content, read through the file layer.
#include "web/HTTPFilePart.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/File.h"
#include "vx/CError.h"

namespace vx::rk {

namespace {

// The content types libcurl gives a part of file data by the extension of its file name (compared
// without regard to case), and the type of any other file. A part fed by a callback gets no type of
// libcurl's, so it is set here, and the form goes out as it did with libcurl's file data.
struct FileType {
    std::string_view extension;
    const char* type;
};
constexpr FileType kFileTypes[] = {
    {".gif", "image/gif"},       {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"}, {".png", "image/png"},
    {".svg", "image/svg+xml"},   {".txt", "text/plain"},      {".htm", "text/html"},   {".html", "text/html"},
    {".pdf", "application/pdf"}, {".xml", "application/xml"},
};
constexpr const char* kOtherFileType = "application/octet-stream";

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

const char* contentTypeOf(std::string_view name) {
    for (const FileType& entry : kFileTypes) {
        if (name.size() < entry.extension.size()) continue;
        const std::string_view tail = name.substr(name.size() - entry.extension.size());
        if (std::equal(tail.begin(), tail.end(), entry.extension.begin(),
                       [](char a, char b) { return asciiLower(a) == b; }))
            return entry.type;
    }
    return kOtherFileType;
}

// One file part's source. libcurl calls `read` until the announced size has been given and `seek`
// (to the start) when it sends the form again; it frees the source with the form.
class FileSource {
public:
    FileSource(std::string path, uint64_t size, std::exception_ptr& error)
        : path_(std::move(path)), size_(size), error_(error) {}

    static size_t read(char* buffer, size_t size, size_t count, void* self) {
        size_t room = 0;
        if (__builtin_mul_overflow(size, count, &room)) room = SIZE_MAX;
        return static_cast<FileSource*>(self)->readInto(buffer, room);
    }

    static int seek(void* self, curl_off_t offset, int origin) {
        // libcurl only ever rewinds a form part whole.
        if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
        auto* source = static_cast<FileSource*>(self);
        // Opened again at the next read, so a request sends the file as it is then.
        source->fd_ = Descriptor();
        source->offset_ = 0;
        return CURL_SEEKFUNC_OK;
    }

    static void free(void* self) { delete static_cast<FileSource*>(self); }

private:
    size_t readInto(char* buffer, size_t room) {
        try {
            if (offset_ == size_) return 0;
            if (!fd_.valid()) fd_ = openFile(path_, O_RDONLY);
            const uint64_t n = readSome(fd_.get(), buffer, std::min<uint64_t>(room, size_ - offset_), path_);
            // A file that ends before the size announced would leave the body short.
            if (n == 0) return fail();
            offset_ += n;
            if (offset_ == size_) {
                // Nor may it hold more than was announced: the body would not be the file.
                char extra = 0;
                if (readSome(fd_.get(), &extra, 1, path_) != 0) return fail();
                fd_.close(path_);
            }
            return size_t(n);
        } catch (...) {
            return fail();
        }
    }

    // Stores the error for the request (unless an earlier one of this transfer is there) and aborts
    // the transfer; the request then throws the stored error, not libcurl's "aborted by callback".
    size_t fail() noexcept {
        fd_ = Descriptor();
        try {
            if (!error_) error_ = std::make_exception_ptr(CError("failed to read file: " + cstr(path_)));
        } catch (...) {
            if (!error_) error_ = std::current_exception();
        }
        return CURL_READFUNC_ABORT;
    }

    std::string path_;
    uint64_t size_;
    std::exception_ptr& error_;
    uint64_t offset_ = 0;
    Descriptor fd_;
};

cstr baseName(const cstr& path) {
    const size_t slash = path.rfind('/');
    return slash == cstr::npos ? path : cstr(path.substr(slash + 1));
}

} // namespace

void setFilePart(curl_mimepart* part, const cstr& path, std::exception_ptr& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) throw CError("invalid file: " + path);
    auto source = std::make_unique<FileSource>(std::string(path), uint64_t(info.st_size), error);
    // As with the other fillers of a part, a refusal of libcurl's is not reported.
    if (curl_mime_data_cb(part, curl_off_t(info.st_size), &FileSource::read, &FileSource::seek,
                          &FileSource::free, source.get()) != CURLE_OK)
        return;
    source.release();
    const cstr name = baseName(path);
    curl_mime_filename(part, name.c_str());
    curl_mime_type(part, contentTypeOf(std::string_view(name.data(), name.size())));
}

} // namespace vx::rk
