"""10,000 values from Python to a peer process that uses the C interface, and back."""
import os
import random
import subprocess
import threading
import unittest

import _tessarin as t
from support import CLOSE, PATIENCE, RECEIVE, SEND, Admissions, listen, wrapped

COUNT = 10_000


def random_value(rng, depth=0):
    kind = rng.randrange(10 if depth < 3 else 7)
    if kind == 0:
        return None
    if kind == 1:
        return rng.random() < 0.5
    if kind == 2:
        return rng.randrange(-2**63, 2**63)
    if kind == 3:
        return rng.uniform(-1e300, 1e300)
    if kind == 4:
        return "".join(rng.choice("aé✓𝄞 \0\n\"") for _ in range(rng.randrange(12)))
    if kind == 5:
        return rng.randbytes(rng.randrange(40))
    if kind == 6:
        return rng.randrange(100)
    if kind in (7, 8):
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(5))]
    return {f"k{i}": random_value(rng, depth + 1) for i in range(rng.randrange(5))}


class EchoPeerTest(unittest.TestCase):
    def test_ten_thousand_values_travel_to_the_peer_process_and_back(self):
        rng = random.Random(20261217)
        values = [random_value(rng) for _ in range(COUNT)]
        runtime = t.runtime(4)
        server = t.network(runtime, 1)
        admissions = Admissions()
        ready = threading.Event()

        def on_ready(messenger, value):
            ready.set()
            return True

        def admit(pending, first):
            # The peer says "ready" once admitted; until then only this callback may use its messenger.
            t.callbacks(pending, on_ready)
            return admissions(pending, first)

        t.callbacks(server, admit)
        port = listen(server)
        peer = subprocess.Popen([os.environ["TESSARIN_ECHO_PEER"], str(port)], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        try:
            self.assertTrue(admissions.wait_for(1), "the peer process was not admitted")
            self.assertEqual(admissions.firsts, ["echo peer"])
            self.assertTrue(ready.wait(PATIENCE), "the peer process did not get ready")
            messenger = admissions.peers[0]
            t.callbacks(messenger, None)
            for value in values:
                t.network_op(messenger, SEND, value)
            back = []
            for _ in range(COUNT):
                received = t.network_op(messenger, RECEIVE, PATIENCE)
                self.assertIsNotNone(received, f"the peer stopped after {len(back)} values")
                back.append(t.native(received, wrapped))
            self.assertEqual(back, values)
            t.network_op(messenger, CLOSE)
            out, err = peer.communicate(timeout=PATIENCE)
            self.assertEqual(peer.returncode, 0, err)
            self.assertEqual(out.strip(), str(COUNT))
        finally:
            if peer.poll() is None:
                peer.kill()
                peer.communicate()


if __name__ == "__main__":
    unittest.main()
