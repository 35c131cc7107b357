"""The module as a loaded file: the interpreters and interface versions it refuses, what it links,
and the import from an installed tree."""
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

MODULE = os.environ["TESSARIN_MODULE"]


def run_python(code, env_changes=None, remove=()):
    env = dict(os.environ)
    env.update(env_changes or {})
    for name in remove:
        env.pop(name, None)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True,
                          text=True, timeout=120)


def preloading(library):
    """LD_PRELOAD with `library` after whatever is preloaded already (the sanitizer runtime first)."""
    present = os.environ.get("LD_PRELOAD")
    return {"LD_PRELOAD": f"{present}:{library}" if present else library}


SUBINTERPRETER = """
    import _xxsubinterpreters as interpreters
    import pathlib, tempfile
    with tempfile.TemporaryDirectory() as directory:
        report = pathlib.Path(directory) / "report"
        interpreter = interpreters.create()
        interpreters.run_string(interpreter, f'''
    try:
        import _tessarin
        outcome = "imported"
    except ImportError as error:
        outcome = "ImportError: " + str(error)
    open({str(report)!r}, "w").write(outcome)
    ''')
        interpreters.destroy(interpreter)
        print(report.read_text())
"""


class ImportRefusalTest(unittest.TestCase):
    def test_a_sub_interpreter_is_refused(self):
        for imported_first in (False, True):
            with self.subTest(imported_first=imported_first):
                code = ("import _tessarin\n" if imported_first else "") + textwrap.dedent(SUBINTERPRETER)
                result = run_python(code)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.strip(),
                                 "ImportError: Tessarin currently requires the main Python interpreter")

    def test_another_interface_version_is_refused(self):
        abi2 = preloading(os.environ["TESSARIN_ABI2_LIBRARY"])
        result = run_python("""
            try:
                import _tessarin
                print("imported")
            except ImportError as error:
                print("ImportError:", error)
        """, abi2)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.strip(), "ImportError: incompatible libtessarin C ABI")
        # A sub-interpreter is refused before the version is asked.
        result = run_python(SUBINTERPRETER, abi2)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.strip(), "ImportError: Tessarin currently requires the main Python interpreter")

    def test_the_main_interpreter_imports_it(self):
        result = run_python("import _tessarin; print(_tessarin.CError.__name__, sorted(n for n in dir(_tessarin) "
                            "if not n.startswith('__')))")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.strip(), "CError ['CError', 'callbacks', 'drain', 'identity', 'native', "
                         "'network', 'network_op', 'runtime', 'special', 'value', 'value_op']")


EXIT_WHILE_BUSY = """
    import sys
    sys.path.insert(0, {support!r})
    import _tessarin as t
    from support import SEND, connected_pair
    runtime = t.runtime(4)
    server, peer, client, _ = connected_pair(runtime)
    seen = []

    def busy(messenger, value):
        seen.append(sum(range(1000)))
        return True

    t.callbacks(peer, busy, busy)
    t.callbacks(client, busy, busy)
    for i in range(3000):
        t.network_op(client, SEND, [i, "x" * 100])
        t.network_op(peer, SEND, i)
    if {release}:
        # Released while messages are still on their way: the handles close during the exit.
        del server, peer, client, _, runtime
    print("leaving")
"""


class InterpreterExitTest(unittest.TestCase):
    def test_the_interpreter_exits_while_handlers_are_running_and_messages_arrive(self):
        # Kept, the handles live to the end of the process: the handlers' globals hold them.
        for release in (True, False):
            with self.subTest(release=release):
                result = run_python(EXIT_WHILE_BUSY.format(support=str(pathlib.Path(__file__).parent),
                                                           release=release))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.strip(), "leaving")
                self.assertEqual(result.stderr, "")


class LinkageTest(unittest.TestCase):
    def symbols(self, *options):
        result = subprocess.run(["nm", "-D", *options, MODULE], capture_output=True, text=True, check=True)
        return [line.split()[-1] for line in result.stdout.splitlines() if line.strip()]

    def test_it_calls_libtessarin_through_the_c_interface_only(self):
        undefined = self.symbols("--undefined-only")
        self.assertIn("cTessarinABIVersion", undefined)
        self.assertIn("PyCapsule_New", undefined)
        demangled = subprocess.run(["c++filt"], input="\n".join(undefined), capture_output=True, text=True,
                                   check=True).stdout.split("\n")
        self.assertEqual([name for name in demangled if re.search(r"\bvx::", name)], [])
        self.assertEqual([name for name in undefined if "2vx" in name], [])

    def test_it_exports_its_entry_and_is_not_linked_to_libpython(self):
        self.assertIn("PyInit__tessarin", self.symbols("--defined-only"))
        dynamic = subprocess.run(["readelf", "-d", MODULE], capture_output=True, text=True, check=True).stdout
        needed = re.findall(r"\(NEEDED\).*\[(.*)\]", dynamic)
        self.assertIn("libtessarin.so.0", needed)
        self.assertEqual([name for name in needed if "python" in name], [])

    def test_it_is_named_for_the_stable_interface(self):
        self.assertTrue(MODULE.endswith("_tessarin.abi3.so"), MODULE)


class InstalledTreeTest(unittest.TestCase):
    def test_the_installed_module_imports_beside_the_installed_library(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run([os.environ["TESSARIN_CMAKE"], "--install", os.environ["TESSARIN_BUILD_DIR"], "--prefix",
                            prefix], check=True, capture_output=True)
            # Where Debian's interpreter finds modules below this prefix, and nothing of the build tree.
            result = run_python(f"""
                import site, sys
                sys.path[:0] = site.getsitepackages([{prefix!r}])
                import _tessarin as t
                print(t.__file__)
                print(t.native(t.value({{"a": [1, "x"]}}), repr))
                print("\\n".join(line.split()[-1] for line in open("/proc/self/maps") if "libtessarin" in line))
            """, remove=("PYTHONPATH",))
            self.assertEqual(result.returncode, 0, result.stderr)
            lines = result.stdout.splitlines()
            self.assertTrue(lines[0].startswith(prefix + "/"), lines[0])
            self.assertEqual(lines[1], "{'a': [1, 'x']}")
            libraries = set(lines[2:])
            self.assertEqual(len(libraries), 1, libraries)
            self.assertTrue(libraries.pop().startswith(prefix + "/"))
            self.assertTrue(list(pathlib.Path(prefix).glob("include/vx/tessarin.h")))


if __name__ == "__main__":
    unittest.main()
