#!/usr/bin/env python3
"""Checks that the library's includes only go downwards.

Reads the layers that src/lib/tessarin/CMakeLists.txt and src/mac/CMakeLists.txt declare (written by
CMake to layers.txt, one line per folder: folder|depends|public headers|owned internal headers|hooks;
the folders of src/mac are named "mac/<folder>") and checks every #include in src/lib/tessarin/,
src/mac/ and include/vx/: a file may include headers of its own folder, of the folders it depends on
(transitively), and the hooks it declares. A source of src/mac includes its own library's headers
relative to src/mac and libtessarin's relative to src/lib/tessarin. Every source must sit in a declared
folder and every public header must belong to one. Exits 1 with one line per finding.

--self-test runs the checker on a small tree with an upward include and a stray file.
"""
import argparse
import fnmatch
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
SOURCE_EXT = (".cpp", ".h")


class Layers:
    def __init__(self, text):
        self.order = []
        self.deps, self.headers, self.owns, self.hooks = {}, {}, {}, {}
        for line in text.splitlines():
            if not line.strip():
                continue
            folder, deps, headers, owns, hooks = (line.split("|") + [""] * 5)[:5]
            split = lambda s: [x for x in s.split(",") if x]
            self.order.append(folder)
            self.deps[folder] = split(deps)
            self.headers[folder] = split(headers)
            self.owns[folder] = split(owns)
            self.hooks[folder] = split(hooks)
        self.reach = {f: self._closure(f) for f in self.order}

    def _closure(self, folder):
        seen, todo = {folder}, list(self.deps.get(folder, []))
        while todo:
            d = todo.pop()
            if d not in seen:
                seen.add(d)
                todo.extend(self.deps.get(d, []))
        return seen

    def owner_of_public(self, name):
        for folder in self.order:
            for pattern in self.headers[folder]:
                if fnmatch.fnmatchcase(name, pattern):
                    return folder
        return None

    def owner_of_internal(self, path):
        for folder in self.order:
            if path in self.owns[folder]:
                return folder
        best = None
        for folder in self.order:
            if path.startswith(folder + "/") and "/" not in path[len(folder) + 1:]:
                best = folder
        return best


def check(root, layers):
    src = os.path.join(root, "src", "lib", "tessarin")
    mac = os.path.join(root, "src", "mac")
    inc = os.path.join(root, "include", "vx")
    findings = []

    files = []  # (display path, owner folder, directory for relative includes, public, in src/mac)
    for tree, display_root, prefix in ((src, "src/lib/tessarin", ""), (mac, "src/mac", "mac/")):
        for dirpath, _, names in os.walk(tree):
            for name in sorted(names):
                if not name.endswith(SOURCE_EXT):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, name), tree)
                owner = layers.owner_of_internal(prefix + rel)
                if owner is None:
                    findings.append(f"{display_root}/{rel}: not in a declared folder")
                    continue
                files.append((os.path.join(display_root, rel), owner, os.path.dirname(rel), False, bool(prefix)))
    for dirpath, _, names in os.walk(inc):
        for name in sorted(names):
            if not name.endswith(SOURCE_EXT):
                continue
            rel = os.path.relpath(os.path.join(dirpath, name), inc)
            owner = layers.owner_of_public(rel)
            if owner is None:
                findings.append(f"include/vx/{rel}: public header of no declared folder")
                continue
            files.append((os.path.join("include/vx", rel), owner, os.path.dirname(rel), True, False))

    for display, owner, here, public, in_mac in files:
        with open(os.path.join(root, display), encoding="utf-8") as f:
            text = f.read()
        for _, target in INCLUDE.findall(text):
            if target.startswith("vx/"):
                name = target[3:]
                target_owner = layers.owner_of_public(name)
            elif public:
                if not os.path.exists(os.path.join(inc, here, target)):
                    continue  # a system header
                name = os.path.normpath(os.path.join(here, target))
                target_owner = layers.owner_of_public(name)
            elif in_mac and os.path.exists(os.path.join(mac, target)):
                name = "mac/" + target
                target_owner = layers.owner_of_internal(name)
            elif in_mac and os.path.exists(os.path.join(mac, here, target)):
                name = "mac/" + os.path.normpath(os.path.join(here, target))
                target_owner = layers.owner_of_internal(name)
            else:
                name = target
                if not os.path.exists(os.path.join(src, name)):
                    name = os.path.normpath(os.path.join(here, target))
                    if not os.path.exists(os.path.join(src, name)) or in_mac:
                        continue  # a system or dependency header
                target_owner = layers.owner_of_internal(name)
            if target_owner is None:
                findings.append(f"{display}: includes {target}, which belongs to no declared folder")
            elif target_owner not in layers.reach[owner] and name not in layers.hooks[owner]:
                findings.append(f"{display}: {owner} includes {target} of {target_owner}, a higher folder")
    return findings


def self_test():
    with tempfile.TemporaryDirectory() as root:
        def put(path, text):
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        put("src/lib/tessarin/low/A.cpp", '#include "vx/A.h"\n#include <vector>\n')
        put("src/lib/tessarin/low/B.cpp", '#include "high/Internal.h"\n#include "vx/Hook.h"\n')
        put("src/lib/tessarin/high/Internal.h", '#include "vx/A.h"\n')
        put("src/lib/tessarin/Stray.cpp", "")
        put("src/mac/top/C.cpp", '#include "top/C.h"\n#include "low/A.h"\n#include "vx/H.h"\n')
        put("src/mac/top/C.h", "")
        put("src/mac/base/D.cpp", '#include "top/C.h"\n')
        put("src/lib/tessarin/low/A.h", "")
        put("include/vx/A.h", '#include "vx/H.h"\n')
        put("include/vx/H.h", "")
        put("include/vx/Hook.h", "")
        layers = Layers("low||A.h||Hook.h\nhigh|low|H.h,Hook.h||\nmac/base|low||\nmac/top|mac/base,high||\n")
        got = sorted(check(root, layers))
        want = sorted([
            "include/vx/A.h: low includes vx/H.h of high, a higher folder",
            "src/lib/tessarin/low/B.cpp: low includes high/Internal.h of high, a higher folder",
            "src/lib/tessarin/Stray.cpp: not in a declared folder",
            "src/mac/base/D.cpp: mac/base includes top/C.h of mac/top, a higher folder",
        ])
        if got != want:
            print("self-test failed:\n  got  " + "\n       ".join(got) + "\n  want " + "\n       ".join(want))
            return 1
    print("layers: self-test passed")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--layers")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    with open(args.layers, encoding="utf-8") as f:
        layers = Layers(f.read())
    findings = check(args.root, layers)
    for line in findings:
        print(line)
    if findings:
        return 1
    print(f"layers: {len(layers.order)} folders, every include goes downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
