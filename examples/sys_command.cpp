// sys_command: the system services. Saves a file atomically in a temporary directory (a reader sees
// the old contents or the new, never a part), replaces it the same way, and reads it back through an
// external command, capturing its output.
//
//   build/release/examples/sys_command
#include <iostream>

#include "vx/CCommand.h"
#include "vx/CError.h"
#include "vx/CTempFile.h"
#include "vx/cFileIO.h"
#include "vx/cPath.h"
#include "vx/cSaveAtomic.h"

int main() {
    try {
        // Removed with everything in it when `dir` goes.
        const vx::CTempDir dir(vx::cCreateTempDir("", "sys_command"));
        const vx::cstr file = vx::cJoinPath(dir.path(), "notes.txt");
        vx::cSaveAtomic(vx::cstr("draft\n"), file);
        vx::cSaveAtomic(vx::cstr("one\ntwo\n"), file);
        std::cout << "saved " << vx::cReadLines(file).size() << " lines\n";

        // The executable and its whole argument vector: no shell reads the path.
        const vx::CVector<vx::cstr> args{vx::cstr("wc"), vx::cstr("-c"), file};
        vx::CCommand command("wc", vx::CCommand::Output, &args);
        const int status = command.wait();
        vx::cstr output;
        command.read(output, 0, vx::CCommand::deadline(10), true);
        std::cout << "wc -c: " << output.substr(0, output.find(' ')) << " bytes, exit " << status << "\n";
        return 0;
    } catch (const vx::CError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
