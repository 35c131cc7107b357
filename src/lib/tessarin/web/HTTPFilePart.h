// The content of a form part that uploads a file (internals of vx/CHTTP.h).
#pragma once

#include <curl/curl.h>

#include <exception>

#include "vx/cstr.h"

namespace vx::rk {

// Makes the file at `path` the content of `part`, as libcurl's own file data would: the size found
// now (the announced length), the file's base name as the part's file name and libcurl's content type
// for that name. The bytes come through a read callback of ours on the file layer, which opens the
// file when the part is first read and again after libcurl rewinds the form (a redirect, a later
// request). A read that fails, or a file that no longer holds the size announced, stores
// CError "failed to read file: " + path in `error` and aborts the transfer, where libcurl's own
// reading takes a failed read for the end of the file and sends a short body. `error` must outlive
// the part. Throws "invalid file: " + path when the path names no regular file.
void setFilePart(curl_mimepart* part, const cstr& path, std::exception_ptr& error);

} // namespace vx::rk
