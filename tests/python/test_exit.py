"""The interpreter's exit while a daemon thread is inside a module call: the process ends with the
program's own status, as it does with a daemon thread of pure Python."""
import os
import subprocess
import sys
import unittest

from support import PATIENCE

RUNS = 10

# argv: the call to repeat on a daemon thread, the exit status. A server with an admitted client is
# running meanwhile.
PROGRAM = r"""
import sys
import threading
import time

import _tessarin as t
from support import RECEIVE, SEND_NOW, connected_pair

runtime = t.runtime(4)
server, peer, client, admissions = connected_pair(runtime)
payload = "x" * 65536
calls = {
    "network_op": lambda: t.network_op(peer, RECEIVE, 0.05),
    "drain": t.drain,
    "runtime": lambda: t.runtime(2),
    "send": lambda: t.network_op(client, SEND_NOW, payload),
}
call = calls[sys.argv[1]]
started = threading.Event()


def repeat():
    call()
    started.set()
    while True:
        call()


threading.Thread(target=repeat, daemon=True).start()
started.wait()
time.sleep(0.02)
sys.exit(int(sys.argv[2]))
"""


class ExitTest(unittest.TestCase):
    def run_program(self, call, status):
        environment = dict(os.environ)
        here = os.path.dirname(os.path.abspath(__file__))
        environment["PYTHONPATH"] = os.pathsep.join(filter(None, [here, environment.get("PYTHONPATH")]))
        return subprocess.run([sys.executable, "-c", PROGRAM, call, str(status)], env=environment,
                              capture_output=True, text=True, timeout=PATIENCE)

    def test_a_daemon_thread_inside_a_module_call_leaves_the_exit_status_alone(self):
        for call in ("network_op", "drain", "runtime", "send"):
            for run in range(RUNS):
                status = 3 if run % 2 else 0
                with self.subTest(call=call, run=run):
                    done = self.run_program(call, status)
                    self.assertEqual(done.returncode, status, done.stderr)
                    self.assertNotIn("terminate called", done.stderr)


if __name__ == "__main__":
    unittest.main()
