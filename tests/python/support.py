"""What the Python tests of _tessarin share: patience, free ports, and a server with one admitted
client on 127.0.0.1."""
import socket
import threading
import time

import _tessarin as t

PATIENCE = 30.0  # seconds; only against hangs

# Operation codes of value_op, special and network_op.
READ_TAG, WRITE_TAG, SIZE, COPY, KVON, STORE, ELEMENTS, BYTES = range(8)
APPEND, ASSIGN, GET, SET, DELETE, HAS, ERASE = range(8, 15)
NONE_VALUE, SYMBOL, FUNCTION, PARSED, RESTORED = range(5)
LISTEN, CLOSE_SERVER, SERVER_ERROR = range(3)
CONNECT, CLOSE, CONNECTED, SEND, SEND_NOW, REPLY, CALL, RECEIVE, SESSION, SET_SESSION, MESSENGER_ERROR = range(11)


def wrapped(capsule):
    """A wrap callable for native: values without a natural form as ("wrapped", KVON text)."""
    return ("wrapped", t.native(t.value_op(capsule, KVON), wrapped))


def roundtrip(obj):
    return t.native(t.value(obj), wrapped)


def eventually(done, patience=PATIENCE):
    """Waits until done() holds; False when the patience ran out."""
    until = time.monotonic() + patience
    while not done():
        if time.monotonic() >= until:
            return False
        time.sleep(0.005)
    return True


def unused_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listen(server):
    """Listens on a free port and returns it; another process may take a probed port first."""
    for _ in range(20):
        port = unused_port()
        try:
            t.network_op(server, LISTEN, port)
            return port
        except t.CError:
            continue
    raise RuntimeError("no free port to listen on")


class Admissions:
    """An admission handler that admits every peer and keeps its messenger capsule (an admitted
    connection whose capsule nobody keeps is closed), with the first messages it saw."""

    def __init__(self):
        self.peers = []
        self.firsts = []
        self.threads = set()
        self.changed = threading.Condition()

    def __call__(self, pending, first):
        with self.changed:
            self.threads.add(threading.get_ident())
            self.peers.append(pending)
            self.firsts.append(t.native(first, wrapped))
            self.changed.notify_all()
        return True

    def wait_for(self, count):
        with self.changed:
            return self.changed.wait_for(lambda: len(self.peers) >= count, PATIENCE)


def connected_pair(runtime, first="hello"):
    """A server, its admitted peer's messenger and a client messenger connected to it; the client's
    admission reply has been received."""
    server = t.network(runtime, 1)
    admissions = Admissions()
    t.callbacks(server, admissions)
    port = listen(server)
    client = t.network(runtime, 0)
    assert t.network_op(client, CONNECT, "127.0.0.1", port)
    t.network_op(client, SEND, first)
    assert admissions.wait_for(1), "the server admitted nobody"
    assert t.network_op(client, RECEIVE, PATIENCE) is not None, "no admission reply"
    return server, admissions.peers[0], client, admissions
