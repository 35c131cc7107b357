// Targets resolved below the root: files, directories, listings, links, hidden names, traversal.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "support/TempDir.h"
#include "support/ValueBuilders.h"
#include "web/HTTPServer.h"
#include "web/ServerClient.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using rk::HTTPServer;

// root/ with files, a dot-file, links inside, outside and dangling, and a FIFO; a secret beside it.
class Tree {
public:
    // The secret is written next to root/, inside the same temporary directory, so a single ".."
    // step that got through would reach it.
    Tree() {
        // This also creates root/ itself, which the later writes need.
        fs::create_directories(root() / "docs" / "sub");
        fs::create_directories(root() / ".git");
        writeFile(file("index.html"), "<p>home</p>");
        writeFile(file("a.txt"), "hello");
        // The upper-case suffix lets the content type test check that case does not matter.
        writeFile(file("docs/page.HTML"), "<p>page</p>");
        writeFile(file("docs/sub/deep.json"), "{}");
        writeFile(file("a&b c.txt"), "odd name");
        writeFile(file(".env"), "SECRET=1");
        writeFile(file(".git/config"), "[core]");
        writeFile(file("noext"), "plain bytes");
        writeFile(dir.file("secret.txt"), "outside");
        // A relative link target is resolved from the directory that holds the link, so this one
        // means root/a.txt whatever the working directory is.
        fs::create_symlink("a.txt", root() / "inside-link");
        fs::create_symlink(".env", root() / "hidden-link");
        fs::create_symlink(dir.file("secret.txt"), root() / "outside-link");
        // Creating a link does not require its target to exist.
        fs::create_symlink("nothing-here", root() / "dangling");
        fs::create_directory_symlink("docs", root() / "docs-link");
        ::mkfifo(file("pipe").c_str(), 0600);
    }
    fs::path root() const { return dir.path() / "root"; }
    std::string file(const std::string& name) const { return (root() / name).string(); }

private:
    TempDir dir;
};

class ServerFiles : public ::testing::Test {
protected:
    // The server lives for this one call, so a test can use other settings in each call and change
    // files between calls.
    Response serve(const cvar& settings, const std::string& target, const std::string& method = "GET") {
        int port = 0;
        auto server = startServer(tree.root().string(), settings, port);
        return get(port, target, method);
    }
    // The framework builds a new fixture for each test, so files added by one test are not seen by
    // another.
    Tree tree;
};

TEST_F(ServerFiles, TargetsAnsweredBelowTheRoot) {
    // The last field is the expected body for status 200 and the expected error message for other
    // statuses.
    struct Case {
        const char* target;
        int status;
        const char* bodyOrMessage;
    };
    // The checks have to work on the decoded path: "/%2e%2e/secret.txt" turns into
    // "/../secret.txt" and is refused. A ".." is refused even where the result would stay inside,
    // as in "/a/../a.txt". Query, fragment and the host of an absolute URL are cut off before the
    // lookup. The FIFO must be refused without a blocking open, which would wait for a writer.
    const Case cases[] = {
        {"/", 200, "<p>home</p>"},
        {"/a.txt", 200, "hello"},
        {"/a.txt?x=1#frag", 200, "hello"},
        {"//a.txt", 200, "hello"},
        {"/./a.txt", 200, "hello"},
        {"/docs//page.HTML", 200, "<p>page</p>"},
        {"/docs%2Fpage.HTML", 200, "<p>page</p>"},
        {"/%61.txt", 200, "hello"},
        {"http://example.com/a.txt", 200, "hello"},
        {"http://example.com", 200, "<p>home</p>"},
        {"/a&b%20c.txt", 200, "odd name"},
        {"/missing", 404, "resource was not found"},
        {"/dangling", 404, "resource was not found"},
        {"/a/../a.txt", 403, "path traversal is forbidden"},
        {"/..", 403, "path traversal is forbidden"},
        {"/%2e%2e/secret.txt", 403, "path traversal is forbidden"},
        {"/%2E%2E%2fsecret.txt", 403, "path traversal is forbidden"},
        {"/docs/%2e%2e/%2e%2e/secret.txt", 403, "path traversal is forbidden"},
        {"/a%5Cb", 403, "path traversal is forbidden"},
        {"/a%00.txt", 400, "invalid percent encoding"},
        {"/a.txt%00", 400, "invalid percent encoding"},
        {"/a%2", 400, "invalid percent encoding"},
        {"/a%zz", 400, "invalid percent encoding"},
        {"a.txt", 400, "request target must be an absolute path"},
        {"?x=1", 400, "request target must be an absolute path"},
        {"*", 400, "request target must be an absolute path"},
        {"/.env", 403, "hidden files are disabled"},
        {"/.git/config", 403, "hidden files are disabled"},
        {"/%2eenv", 403, "hidden files are disabled"},
        {"/inside-link", 403, "symbolic links are disabled"},
        {"/docs-link/page.HTML", 403, "symbolic links are disabled"},
        {"/outside-link", 403, "symbolic links are disabled"},
        {"/pipe", 403, "resource is not a regular file"},
        {"/docs/", 403, "directory listing is disabled"},
    };
    int port = 0;
    // One server answers the whole table, so a refused request must not disturb the ones after it.
    auto server = startServer(tree.root().string(), mapOf({}), port);
    for (const Case& c : cases) {
        const Response r = get(port, c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.status == 200 ? r.body : r.message(), c.bodyOrMessage) << c.target;
    }
}

TEST_F(ServerFiles, LinksAndHiddenNamesWhenAllowed) {
    struct Case {
        const char* target;
        int status;
        const char* bodyOrMessage;
    };
    // With links followed, the resolved target decides. "/hidden-link" leads to .env, which is
    // inside the root but hidden, and it gets the same answer as a target outside. Hidden names
    // asked for directly stay refused, since they have a switch of their own.
    const Case cases[] = {
        {"/inside-link", 200, "hello"},
        {"/docs-link/page.HTML", 200, "<p>page</p>"},
        {"/outside-link", 403, "resource resolves outside the server root"},
        {"/hidden-link", 403, "resource resolves outside the server root"},
        {"/dangling", 404, "resource was not found"},
        {"/.env", 403, "hidden files are disabled"},
    };
    int port = 0;
    auto server = startServer(tree.root().string(), mapOf({{"followSymlinks", true}}), port);
    for (const Case& c : cases) {
        const Response r = get(port, c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.status == 200 ? r.body : r.message(), c.bodyOrMessage) << c.target;
    }
    const Response hidden = serve(mapOf({{"allowHidden", true}}), "/.env");
    EXPECT_EQ(hidden.status, 200);
    EXPECT_EQ(hidden.body, "SECRET=1");
}

TEST_F(ServerFiles, DirectoryRedirectsStayOnThisServer) {
    struct Case {
        const char* target;
        const char* location;
    };
    // An empty location marks a row that must be refused instead of redirected, here because of
    // its "..". The query is kept behind the added slash: "/docs?a=1" becomes "/docs/?a=1".
    const Case cases[] = {
        {"/docs", "/docs/"},
        {"/docs?a=1", "/docs/?a=1"},
        {"/docs/sub?a=1&b=2", "/docs/sub/?a=1&b=2"},
        // The Location is built from the normalised path: never "//host" (another server).
        {"//docs", "/docs/"},
        {"//example.com/../docs", ""},
        {"/./docs", "/docs/"},
        {"/docs/.", "/docs/"},
        {"http://example.com/docs", "/docs/"},
    };
    int port = 0;
    auto server = startServer(tree.root().string(), mapOf({}), port);
    for (const Case& c : cases) {
        const Response r = get(port, c.target);
        if (*c.location == '\0') {
            EXPECT_EQ(r.status, 403) << c.target;
            continue;
        }
        EXPECT_EQ(r.status, 301) << c.target;
        EXPECT_EQ(r.reason, "Moved Permanently");
        EXPECT_EQ(r.header("location"), c.location) << c.target;
        EXPECT_EQ(r.header("content-length"), "0");
        EXPECT_EQ(r.header("content-type"), "text/plain");
        EXPECT_EQ(r.body, "");
    }
    // The directory is made while the server runs, so the lookup happens per request. The name is
    // decoded to find it and encoded again for the Location, which must not contain a bare space.
    fs::create_directory(tree.root() / "a b");
    EXPECT_EQ(get(port, "/a%20b").header("location"), "/a%20b/");
}

TEST_F(ServerFiles, IndexFilesInOrder) {
    writeFile(tree.file("docs/second.html"), "second");
    writeFile(tree.file("docs/.first.html"), "hidden");
    // At the first request ".first.html" exists but is hidden and "first.html" is not there yet,
    // so the third name wins. Once "first.html" exists it wins, although "second.html" is still
    // present.
    const cvar settings =
        mapOf({{"index", cvar({cvar(".first.html"), cvar("first.html"), cvar("second.html")})}});
    EXPECT_EQ(serve(settings, "/docs/").body, "second");
    writeFile(tree.file("docs/first.html"), "first");
    EXPECT_EQ(serve(settings, "/docs/").body, "first");
    // A link as index file is skipped while links are off, and must stay inside the root when on.
    fs::create_symlink(tree.root() / ".." / "secret.txt", tree.root() / "docs" / "home.html");
    const cvar links = mapOf({{"index", "home.html"}, {"directoryListing", true}});
    // The heading shows that the skipped link led to the listing and not to an error.
    EXPECT_NE(serve(links, "/docs/").body.find("<h1>Index of /docs/</h1>"), std::string::npos);
    cvar following = links;
    // Now the link is followed and leads outside the root. The answer is a refusal; it does not
    // fall back to the listing, although listings are on.
    following["followSymlinks"] = true;
    EXPECT_EQ(serve(following, "/docs/").message(), "resource resolves outside the server root");
}

TEST_F(ServerFiles, ListingsEscapeAndOmitWhatIsNotServed) {
    // The index name matches no file; otherwise the root's index.html would be served instead of a
    // listing. The query is repeated in the title, so its "<x>" must come back escaped.
    const Response r = serve(mapOf({{"directoryListing", true}, {"index", "none.html"}}), "/?q=<x>");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
    EXPECT_FALSE(r.has("cache-control"));
    EXPECT_FALSE(r.has("last-modified"));
    const std::string& page = r.body;
    // rfind() with position 0 can match at the start of the page and nowhere else, which makes
    // this a prefix check.
    EXPECT_EQ(
        page.rfind("<!doctype html><html><head><meta charset=\"utf-8\"><title>Index of /?q=&lt;x&gt;</title>"
                   "</head><body><h1>Index of /?q=&lt;x&gt;</h1><ul>",
                   0),
        0u);
    // The same name is written in two ways: percent-encoded in the link, where "&" is "%26", and
    // HTML-escaped in the visible text, where it is "&amp;".
    EXPECT_NE(page.find("<li><a href=\"a%26b%20c.txt\">a&amp;b c.txt</a></li>"), std::string::npos);
    EXPECT_NE(page.find("<li><a href=\"docs/\">docs/</a></li>"), std::string::npos);
    EXPECT_NE(page.find("<li><a href=\"a.txt\">a.txt</a></li>"), std::string::npos);
    for (const char* omitted :
         {".env", ".git", "inside-link", "outside-link", "dangling", "pipe", "docs-link"})
        EXPECT_EQ(page.find(std::string("\"") + omitted), std::string::npos) << omitted;
    // 19 is the length of the closing text: 5 for "</ul>" and 7 for each of the other two tags.
    EXPECT_EQ(page.substr(page.size() - 19), "</ul></body></html>");

    const Response links =
        serve(mapOf({{"directoryListing", true}, {"index", "none.html"}, {"followSymlinks", true}}), "/");
    // With links on, an entry is listed by what it leads to: "docs-link" gets the trailing slash
    // of a directory. The three names below would be refused or not found when requested, so they
    // are left out.
    EXPECT_NE(links.body.find("<a href=\"inside-link\">inside-link</a>"), std::string::npos);
    EXPECT_NE(links.body.find("<a href=\"docs-link/\">docs-link/</a>"), std::string::npos);
    for (const char* omitted : {"outside-link", "hidden-link", "dangling"})
        EXPECT_EQ(links.body.find(std::string("\"") + omitted), std::string::npos) << omitted;
}

TEST_F(ServerFiles, ContentTypesAndCachingFields) {
    const Response html = serve(mapOf({{"cacheSeconds", 3600}}), "/docs/page.HTML");
    EXPECT_EQ(html.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(html.header("cache-control"), "public, max-age=3600");
    // The expected date is made from the file's real modification time, so the check is about
    // which time is sent rather than how it is written.
    struct stat info {};
    ::stat(tree.file("docs/page.HTML").c_str(), &info);
    EXPECT_EQ(html.header("last-modified"), HTTPServer::dateText(info.st_mtime));
    EXPECT_LT(html.headText.find("Last-Modified"), html.headText.find("Cache-Control"));
    // Without cacheSeconds the value is 0, and the field then says "no-cache" instead of giving an
    // age.
    const Response plain = serve(mapOf({}), "/noext");
    EXPECT_EQ(plain.header("content-type"), "application/octet-stream");
    EXPECT_EQ(plain.header("cache-control"), "no-cache");

    // The last suffix alone decides, without regard to case: "a.txt.gz" counts as ".gz", which has
    // no entry and gives the general type. For the path class ".txt" is a name without a suffix,
    // so it gets the general type too.
    const std::pair<const char*, const char*> types[] = {
        {"a.htm", "text/html; charset=utf-8"},
        {"a.css", "text/css; charset=utf-8"},
        {"a.js", "text/javascript; charset=utf-8"},
        {"a.MJS", "text/javascript; charset=utf-8"},
        {"a.json", "application/json"},
        {"a.txt", "text/plain; charset=utf-8"},
        {"a.log", "text/plain; charset=utf-8"},
        {"a.png", "image/png"},
        {"a.JPG", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.svg", "image/svg+xml"},
        {"a.webp", "image/webp"},
        {"a.ico", "image/x-icon"},
        {"a.wasm", "application/wasm"},
        {"a.pdf", "application/pdf"},
        {"a.mp4", "video/mp4"},
        {"a.mp3", "audio/mpeg"},
        {"a.tar.gz", "application/octet-stream"},
        {"a.txt.gz", "application/octet-stream"},
        {".txt", "application/octet-stream"},
        {"README", "application/octet-stream"},
    };
    // No file is created under /r; the type comes from the name.
    for (const auto& [name, type] : types)
        EXPECT_EQ(HTTPServer::mimeType(fs::path("/r") / name), type) << name;
}

TEST_F(ServerFiles, LargeFilesArriveWhole) {
    // With a send buffer of 1024 bytes this size makes 3072 full pieces and a last one of 17
    // bytes, so the short final piece is covered as well.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 4096);
    // The second term of the pattern makes neighbouring 4096-byte blocks differ: byte 0 is 0 but
    // byte 4096 is 1. Swapped blocks would therefore show up even though the length is right.
    writeFile(tree.file("big.bin"), big);
    int port = 0;
    auto server = startServer(tree.root().string(), mapOf({{"sendBufferBytes", 1024}}), port);
    const Response r = get(port, "/big.bin");
    EXPECT_EQ(r.header("content-length"), std::to_string(big.size()));
    EXPECT_TRUE(r.body == big);
    // The same through a real client.
    const Response viaCurl = curl("http://127.0.0.1:" + std::to_string(port) + "/big.bin");
    EXPECT_EQ(viaCurl.status, 200);
    EXPECT_TRUE(viaCurl.body == big);
}

TEST_F(ServerFiles, CurlSeesCorsAndTheFileFields) {
    int port = 0;
    auto server = startServer(tree.root().string(), mapOf({{"cors", true}, {"serverName", "unit"}}), port);
    const Response r = curl("http://127.0.0.1:" + std::to_string(port) + "/a.txt");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(r.header("server"), "unit");
    EXPECT_EQ(r.header("access-control-allow-origin"), "*");
    EXPECT_EQ(r.header("access-control-allow-methods"), "GET, HEAD, OPTIONS");
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    // The -I option makes curl send HEAD: the length of "hello" is announced, but no body follows.
    const Response head = curl("-I http://127.0.0.1:" + std::to_string(port) + "/a.txt");
    EXPECT_EQ(head.header("content-length"), "5");
    EXPECT_EQ(head.body, "");
}

TEST(ServerPaths, HelpersOnTheirOwn) {
    EXPECT_EQ(HTTPServer::originForm("http://h"), "/");
    // A query directly behind the host gets the missing slash put in front of it.
    EXPECT_EQ(HTTPServer::originForm("https://h?x=1"), "/?x=1");
    EXPECT_EQ(HTTPServer::originForm("https://h/a?b"), "/a?b");
    // The scheme is matched in lower case; other text comes back unchanged and so does not start
    // with a slash.
    EXPECT_EQ(HTTPServer::originForm("HTTP://h/a"), "HTTP://h/a");
    // The marks "~", ".", "_" and "-" stay as they are. The byte 0xff has to be treated as
    // unsigned to give "%FF", since a plain char may be negative.
    EXPECT_EQ(HTTPServer::percentEncode("a b&~._-Z\xff"), "a%20b%26~._-Z%FF");
    std::string out;
    // A plus sign is not turned into a space, and hex digits are accepted in lower case too.
    EXPECT_TRUE(HTTPServer::percentDecode("a+%41%2f", out));
    EXPECT_EQ(out, "a+A/");
    EXPECT_TRUE(HTTPServer::insideRoot("/srv/www", "/srv/www"));
    EXPECT_TRUE(HTTPServer::insideRoot("/srv/www", "/srv/www/a/b"));
    // The text "/srv/www" is also a prefix of "/srv/wwwx", so the comparison has to respect whole
    // path components.
    EXPECT_FALSE(HTTPServer::insideRoot("/srv/www", "/srv/wwwx"));
    EXPECT_FALSE(HTTPServer::insideRoot("/srv/www", "/srv"));
}

// A link swapped in after the checks is not followed by the open from the root.
TEST_F(ServerFiles, OpenFromTheRootNeverFollowsALink) {
    cvar config = mapOf({{"port", 8080}, {"root", cstr(tree.root().string())}});
    HTTPServer::State state(HTTPServer::parseConfig(config));
    // The paths are built from the resolved root, the same form that parseConfig() stores in
    // canonicalRoot.
    const fs::path canonical = fs::canonical(tree.root());
    // The last argument says whether a directory is wanted. A successful call hands over an open
    // descriptor that the caller must close.
    const int file = HTTPServer::openBelowRoot(state, canonical / "a.txt", false);
    EXPECT_GE(file, 0);
    ::close(file);
    EXPECT_EQ(HTTPServer::openBelowRoot(state, canonical / "inside-link", false), -1);
    // The link is in the middle of this path, so refusing links at the last component alone would
    // not be enough.
    EXPECT_EQ(HTTPServer::openBelowRoot(state, canonical / "docs-link" / "page.HTML", false), -1);
    EXPECT_EQ(HTTPServer::openBelowRoot(state, canonical / ".env", false), -1);
    // This path lies beside the root, not below it, and gives -1 like the link and the hidden
    // name.
    EXPECT_EQ(HTTPServer::openBelowRoot(state, canonical.parent_path() / "secret.txt", false), -1);
    // The root itself can be opened as well, when a directory is asked for.
    const int directory = HTTPServer::openBelowRoot(state, canonical, true);
    EXPECT_GE(directory, 0);
    ::close(directory);
}

} // namespace
} // namespace vx::test
