// Path strings and the shared file-service checks.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "support/TempDir.h"
#include "sys/SysSupport.h"
#include "sys/cPathDetail.h"
#include "vx/cPath.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::errorOf;

// Three bytes with a NUL in the middle; the explicit length keeps the part after it.
const cstr kNul("a\0b", 3);

TEST(PathTest, JoinFollowsTheJoinRule) {
    struct Case {
        std::initializer_list<cstr> parts;
        const char* joined;
    };
    // An absolute part discards everything before it, so "a", "b", "/c", "d" gives "/c/d". Empty
    // parts add nothing, not even a separator at the end. A separator is inserted only where none
    // is present, and nothing is normalized: "a//" and "./b/../c" keep their form.
    const Case cases[] = {
        {{"a", "b", "c"}, "a/b/c"},
        {{"a/", "b"}, "a/b"},
        {{"a", "/b"}, "/b"},
        {{"", "b"}, "b"},
        {{"a", ""}, "a"},
        {{}, ""},
        {{"a//", "b"}, "a//b"},
        {{"a", "./b/../c"}, "a/./b/../c"},
        {{"/", "x"}, "/x"},
        {{"x", "/", "y"}, "/y"},
        {{"a", "b", "/c", "d"}, "/c/d"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cJoinPath(c.parts), c.joined);
    // The form with two arguments follows the same rule as the list.
    EXPECT_EQ(cJoinPath(cstr("a"), cstr("b")), "a/b");
    EXPECT_EQ(cJoinPath(cstr("a"), cstr("/b")), "/b");
}

TEST(PathTest, JoinRefusesNulBytesAnywhere) {
    // Each part is checked, not just the first, and a NUL at the very end counts too.
    EXPECT_EQ(errorOf([] { cJoinPath({"a", kNul}); }), "path contains a NUL byte");
    EXPECT_EQ(errorOf([] { cJoinPath(cstr("abc\0", 4), cstr("x")); }), "path contains a NUL byte");
}

TEST(PathTest, AbsoluteForm) {
    // The path is joined to the base first and normalized afterwards: "/base/x/../y" becomes
    // "/base/y".
    EXPECT_EQ(cAbsolutePath("x/../y", "/base"), "/base/y");
    EXPECT_EQ(cAbsolutePath("/abs/./p", "/base"), "/abs/p");
    // An absolute path ignores the base without checking it.
    EXPECT_EQ(cAbsolutePath("/abs/./p", kNul), "/abs/p");
    // An empty base stands for the current directory, while an empty path is refused below.
    EXPECT_EQ(cAbsolutePath("y", ""), (fs::current_path() / "y").lexically_normal().string());
    // A relative base is itself resolved against the current directory, so the result is absolute
    // in any case.
    EXPECT_EQ(cAbsolutePath("y", "rel"), (fs::current_path() / "rel/y").string());
    EXPECT_EQ(errorOf([] { cAbsolutePath("", "/base"); }), "empty path");
    EXPECT_EQ(errorOf([] { cAbsolutePath(kNul, "/base"); }), "path contains a NUL byte");
    EXPECT_EQ(errorOf([] { cAbsolutePath("y", kNul); }), "path contains a NUL byte");
}

TEST(PathTest, NormalForm) {
    // The work is done on the text alone; none of these paths has to exist. A trailing separator
    // survives as the mark of a directory, and "a/b/.." keeps one as "a/". A path that cancels out
    // becomes "." and not an empty string, and ".." directly below the root is dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"a/./b/../c/", "a/c/"}, {"a/..", "."},    {"/../x", "/x"},
        {"a//b", "a/b"},         {"a/b/..", "a/"}, {".", "."},
    };
    for (const auto& [path, normal] : cases)
        EXPECT_EQ(cNormalizePath(path), normal) << path;
    EXPECT_EQ(errorOf([] { cNormalizePath(""); }), "empty path");
}

TEST(PathTest, RelativeForm) {
    // The shared part is "/a". From "/a/d" one step up reaches it, and "b/c" leads down again,
    // giving "../b/c".
    EXPECT_EQ(cRelativePath("/a/b/c", "/a/d"), "../b/c");
    EXPECT_EQ(cRelativePath("/a/b", "/a/b"), ".");
    // Both sides are normalized before they are compared, so the trailing slash and the "../b"
    // make no difference.
    EXPECT_EQ(cRelativePath("/a/b/", "/a/b/../b"), ".");
    const cstr cwd(fs::current_path().string());
    // As with absolute paths, an empty base means the current directory. In the next line the
    // relative "x" is resolved against it as well.
    EXPECT_EQ(cRelativePath(cJoinPath(cwd, "x/y"), ""), "x/y");
    EXPECT_EQ(cRelativePath("x", cwd), "x");
}

TEST(PathTest, CanonicalFormResolvesLinks) {
    test::TempDir dir;
    // The temporary directory may itself lie behind a link, so the expected path is built from its
    // canonical form.
    const cstr real = cCanonicalPath(cstr(dir.path().string()));
    fs::create_directory(dir.file("d"));
    fs::create_directory_symlink("d", dir.file("link"));
    // "link" resolves to d, ".." then leads to the parent of d, and the final "d" back into it.
    // The result contains neither the link nor the dots.
    EXPECT_EQ(cCanonicalPath(cstr(dir.file("link") + "/./../d")), real + "/d");
    EXPECT_NE(errorOf<CExternalError>([&] { cCanonicalPath(cstr(dir.file("missing"))); }), "<no error>");
    EXPECT_EQ(errorOf([] { cCanonicalPath(""); }), "empty path");
}

TEST(PathTest, StemTakesThePathUnchecked) {
    // Only the last suffix is cut off, and a dot at the start of a name does not begin one, so
    // ".profile" stays whole. "dir/" ends in an empty name and has an empty stem. Dots in
    // directory names play no part. Unlike the other path calls, an empty path is accepted.
    const std::pair<cstr, const char*> cases[] = {
        {"archive.tar.gz", "archive.tar"}, {".profile", ".profile"}, {"dir/", ""}, {"", ""},
        {"/x/name.cpp", "name"},           {"a.b/c", "c"},
    };
    for (const auto& [path, stem] : cases)
        EXPECT_EQ(cPathStem(path), stem) << path;
}

TEST(PathTest, TrailingSeparatorsAreRemovedButTheRootStays) {
    // All separators at the end go, however many there are, except that "/" keeps its only one:
    // stripped to nothing, it would no longer name the root.
    const std::pair<const char*, const char*> cases[] = {
        {"a/b/", "a/b"}, {"a/b//", "a/b"}, {"/", "/"}, {"a/b", "a/b"}, {"/x/", "/x"}, {"a///", "a"},
    };
    for (const auto& [path, stripped] : cases)
        EXPECT_EQ(detail::withoutTrailingSeparators(path), stripped);
    EXPECT_EQ(errorOf([] { detail::withoutTrailingSeparators(""); }), "empty path");
}

TEST(PathTest, SharedChecksAndErrorForm) {
    // The second argument names the checked text at the start of the message, which lets paths and
    // glob patterns share one check.
    EXPECT_EQ(errorOf([] { detail::requireNoNul(cstr("\0", 1), "glob pattern"); }),
              "glob pattern contains a NUL byte");
    EXPECT_NO_THROW(detail::requireNoNul("", "path"));
    EXPECT_EQ(errorOf([] { detail::toFsPath(kNul); }), "path contains a NUL byte");
    EXPECT_EQ(detail::toFsPath("a/b"), fs::path("a/b"));
    // Ties the thrown message to the form built by test::systemError, which the other tests use
    // for their expected texts.
    EXPECT_EQ(errorOf([] { detail::throwSystemError("open input file", "/p", ENOENT); }),
              test::systemError("open input file", "/p", ENOENT));
}

} // namespace
} // namespace vx
