#!/usr/bin/env python3
"""Builds the README's checked C++ blocks against the installed package and runs them.

A block is checked when the line before its ```cpp fence is a marker comment:

    <!-- checked snippet, prints "TEXT" -->
    <!-- checked snippet, args "-who reader", prints "TEXT" -->
    <!-- checked snippet, compiled only -->

TEXT (and the arguments) are JSON strings. A snippet is built as the body of main(argc, argv) with every
public header of the installed package included, with the flags `pkg-config --cflags --libs tessarinmac`
gives, and run in the checkout (the README's paths are the checkout's) with VX_HOME naming a new
directory; its standard output must be TEXT exactly.

Usage: readme_snippets.py README BUILD CXX LIBDIR [FLAGS]
installs BUILD into a new prefix below $TMPDIR (or /tmp), removed at the end; FLAGS are compile and
link flags every snippet adds (the sanitizers of an instrumented build)."""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

MARKER = re.compile(r'^<!-- checked snippet((?:, [a-z]+(?: "(?:[^"\\]|\\.)*"| only))*) -->$')
SETTING = re.compile(r', ([a-z]+)(?: ("(?:[^"\\]|\\.)*")| (only))')


def blocks(readme):
    """(line number, settings, code) of every checked block."""
    found = []
    lines = open(readme, encoding="utf-8").read().split("\n")
    for i, line in enumerate(lines):
        if not line.startswith("<!-- checked"):
            continue
        m = MARKER.match(line)
        if not m or i + 1 >= len(lines) or lines[i + 1] != "```cpp":
            raise SystemExit(f"README line {i + 1}: a marker must read as documented and precede a ```cpp block")
        settings = {}
        for name, text, only in SETTING.findall(m.group(1)):
            settings[name] = json.loads(text) if text else only
        end = lines.index("```", i + 2)
        found.append((i + 1, settings, "\n".join(lines[i + 2:end])))
    return found


def program(headers, code):
    includes = "".join(f"#include <vx/{h}>\n" for h in headers)
    body = "\n".join("        " + line if line else "" for line in code.split("\n"))
    return (includes + "#include <cstdint>\n#include <iostream>\n#include <memory>\n\n"
            "int main(int argc, char** argv) {\n    (void)argc;\n    (void)argv;\n    try {\n" + body +
            "\n    } catch (const std::exception& e) {\n        std::cerr << e.what() << \"\\n\";\n"
            "        return 1;\n    }\n    return 0;\n}\n")


def check(job):
    """A failure's text, or None."""
    line, settings, code, work, cxx, flags, source, env = job
    name = os.path.join(work, f"line{line}")
    with open(name + ".cpp", "w", encoding="utf-8") as out:
        out.write(code)
    build = subprocess.run([cxx, "-std=c++20", "-O0", name + ".cpp", "-o", name] + flags,
                           capture_output=True, text=True)
    if build.returncode != 0:
        return f"README line {line}: does not build:\n{build.stderr[-4000:]}"
    if settings.get("compiled") == "only":
        return None
    args = shlex.split(settings.get("args", ""))
    run = subprocess.run([name] + args, cwd=source, env=env, capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        return f"README line {line}: exits with {run.returncode}:\n{run.stdout}{run.stderr[-4000:]}"
    if run.stdout != settings.get("prints", ""):
        return f"README line {line}: prints {run.stdout!r}, the README says {settings.get('prints', '')!r}"
    return None


def main():
    if len(sys.argv) not in (5, 6):
        print(__doc__, file=sys.stderr)
        return 2
    readme, build, cxx, libdir = sys.argv[1:5]
    extra = shlex.split(sys.argv[5]) if len(sys.argv) == 6 else []
    source = os.path.dirname(os.path.abspath(readme))
    found = blocks(readme)
    if not found:
        print("the README has no checked block")
        return 1
    with tempfile.TemporaryDirectory(prefix="tessarin-readme.") as temp:
        prefix = os.path.join(temp, "prefix")
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, capture_output=True)
        env = dict(os.environ, PKG_CONFIG_PATH="", PKG_CONFIG_LIBDIR=os.path.join(prefix, libdir, "pkgconfig"))
        pc = subprocess.run(["pkg-config", "--cflags", "--libs", "tessarinmac"], env=env, check=True,
                            capture_output=True, text=True)
        flags = extra + shlex.split(pc.stdout)
        headers = sorted(h for h in os.listdir(os.path.join(prefix, "include", "vx")) if h.endswith(".h"))
        home = os.path.join(temp, "home")
        os.mkdir(home)
        run_env = dict(os.environ, VX_HOME=home, XV_CONF_PATH="")
        jobs = [(line, settings, program(headers, code), temp, cxx, flags, source, run_env)
                for line, settings, code in found]
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            failures = [f for f in pool.map(check, jobs) if f]
    for failure in failures:
        print(failure)
    print(f"{len(found) - len(failures)} of {len(found)} checked README blocks build, run and print what it says")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
