// http_fetch: the library's file server serves a directory on 127.0.0.1 and the HTTP client fetches a
// file from it, once as text and once as the value its JSON body holds.
//
//   build/release/examples/http_fetch
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "support/FreePort.h"
#include "vx/CError.h"
#include "vx/CHTTP.h"
#include "vx/CHTTPServer.h"

// Writes two files into a temporary directory, serves it from this process, fetches both and
// cleans up. A CError is printed and turns the exit status to 1, yet the directory is still
// removed, since that step follows the try block.
int main() {
    std::string root = (std::filesystem::temp_directory_path() / "http_fetch.XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so root holds the real path from here on.
    if (!mkdtemp(root.data())) {
        std::cerr << "http_fetch: cannot make a directory\n";
        return 1;
    }
    // Each temporary stream closes at the end of its statement, so both files are complete before
    // the server starts.
    std::ofstream(root + "/hello.txt") << "Hello over HTTP\n";
    std::ofstream(root + "/point.json") << R"({"x": 3, "y": 4})";
    int status = 0;
    try {
        const int port = example::freePort();
        vx::cvar config;
        config["port"] = vx::cvar(int64_t(port));
        config["root"] = vx::cvar(vx::cstr(root));
        vx::CHTTPServer server(config);
        server.start();
        const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";

        vx::CHTTP text(vx::CHTTP::Text);
        text.setURL(vx::cstr(base + "hello.txt"));
        const vx::cvar body = text.run();
        // No newline is added, because hello.txt ends with one.
        std::cout << text.status() << " " << static_cast<const vx::cstr&>(body);

        vx::CHTTP json(vx::CHTTP::JSON);
        json.setURL(vx::cstr(base + "point.json"));
        const vx::cvar point = json.run();
        // Prints 12, from the 3 and 4 stored above.
        std::cout << json.status() << " x * y = " << int64_t(point["x"]) * int64_t(point["y"]) << "\n";
        server.shutdown();
    } catch (const vx::CError& e) {
        std::cerr << "http_fetch: " << e.what() << "\n";
        status = 1;
    }
    std::filesystem::remove_all(root);
    return status;
}
