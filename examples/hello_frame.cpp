// hello_frame: how a Tessarin program starts. It declares its options, reads its command line,
// builds the one vx::CProgram (which reads the configuration files and starts signal handling),
// installs a delegate for signals, and ends through the frame's exit path.
//
//   VX_HOME=examples/home build/release/examples/hello_frame -who reader
//
// The options come, highest first, from the command line, from hello_frame.kcfg in the working
// directory, in the directories of XV_CONF_PATH, in $VX_HOME/conf, and from the defaults below.
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "vx/CProgram.h"

namespace {

void greet() {
    const vx::cvar options = vx::CProgram::args();
    const vx::cstr& greeting = options["greeting"];
    const vx::cstr& who = options["who"];
    const int64_t times = options["times"];
    for (int64_t i = 0; i < times; ++i)
        std::cout << greeting << ", " << who << "!" << std::endl;
}

// Signals arrive here as ordinary calls on the frame's signal thread.
class Greeter : public vx::CProgramDelegate {
public:
    void signal(int signal) override {
        if (signal == SIGUSR1) {
            vx::CProgram::configure(); // reread the configuration files
            greet();
            return;
        }
        vx::CProgramDelegate::signal(signal); // SIGINT ends with status 0, other fatal signals with 1
    }
};

} // namespace

int main(int argc, char** argv) {
    vx::CProgram::setUsage("hello_frame: greets someone, the Tessarin way\n"
                           "Usage: hello_frame [options]");
    vx::CProgram::option("greeting:g", "Hi", "the word to greet with");
    vx::CProgram::option("who:w", "world", "whom to greet");
    vx::CProgram::option("times:t", 1, "how many greetings");
    vx::CProgram::option("wait", false, "then wait: SIGUSR1 rereads the configuration, Ctrl-C ends");
    vx::CProgram::option("help:h", false, "show this text");
    try {
        vx::CProgram program(vx::CProgram::parseArgs(argc, argv));
        if (vx::CProgram::args()["help"]) {
            std::cout << vx::CProgram::usage();
            return 0;
        }
        static Greeter greeter;
        vx::CProgram::setDelegate(&greeter);
        vx::CProgram::onExit([] { std::cout << "Goodbye." << std::endl; });

        greet();
        if (vx::CProgram::args()["wait"]) {
            std::cout << "Waiting; kill -USR1 " << getpid() << " rereads the configuration, Ctrl-C ends."
                      << std::endl;
            for (;;)
                pause();
        }
        return 0;
    } catch (const vx::CError& e) {
        std::cerr << e.what() << "\n" << vx::CProgram::usage();
        return 2;
    }
}
