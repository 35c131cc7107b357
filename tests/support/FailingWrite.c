/* Preloaded (LD_PRELOAD) into a child process, such as the ffmpeg a movie export starts: writes to the
 * file whose path ends with $TESSARIN_FAIL_WRITE_SUFFIX stop at $TESSARIN_FAIL_WRITE_AFTER bytes, as on
 * a full disk. The write that reaches the limit is cut short there, and every later one fails with
 * ENOSPC. Other descriptors, and processes without the suffix set, write as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static unsigned long long written;

/* Whether `fd` is open on the file whose path ends with the suffix. */
static int isTarget(int fd) {
    const char* suffix = getenv("TESSARIN_FAIL_WRITE_SUFFIX");
    if (!suffix || !*suffix) return 0;
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    const size_t length = strlen(suffix);
    return (size_t)n >= length && strcmp(path + n - length, suffix) == 0;
}

ssize_t write(int fd, const void* data, size_t size) {
    static ssize_t (*next)(int, const void*, size_t);
    if (!next) next = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (size == 0 || !isTarget(fd)) return next(fd, data, size);
    const char* after = getenv("TESSARIN_FAIL_WRITE_AFTER");
    const unsigned long long limit = after ? strtoull(after, NULL, 10) : 0;
    if (written >= limit) {
        errno = ENOSPC;
        return -1;
    }
    const size_t allowed = limit - written < size ? (size_t)(limit - written) : size;
    const ssize_t done = next(fd, data, allowed);
    if (done > 0) written += (unsigned long long)done;
    return done;
}
