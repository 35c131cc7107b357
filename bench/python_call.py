"""Round trips from Python: the module's messenger call to a server in another Python process, beside a
plain socket carrying pickled values to another Python process that answers the same way.

Usage: python3 bench/python_call.py [BUILD_DIR] (default build/release, which holds python/_tessarin).
Runs both in turn, several times, and prints the median time of one round trip for each and the
median ratio of the runs that ran side by side."""
import os
import pickle
import socket
import statistics
import struct
import subprocess
import sys
import time

ROUNDS = 1000
RUNS = 10
REQUEST = {"op": "add", "a": 2, "b": 40, "text": "x" * 64}

# Operation codes of network_op (the module's order).
LISTEN = 0
CONNECT, CLOSE, CONNECTED, SEND, SEND_NOW, REPLY, CALL, RECEIVE = range(8)


def opaque(capsule):
    """The wrap callable of native: these values all have a natural form."""
    return None


def module_server(port_file):
    import _tessarin as t

    runtime = t.runtime(2)
    server = t.network(runtime, 1)
    peers = []

    def answer(messenger, value):
        request = t.native(value, opaque)
        t.network_op(messenger, REPLY, {"sum": request["a"] + request["b"]})
        return True

    def admit(pending, first):
        t.callbacks(pending, answer)
        peers.append(pending)
        return True

    t.callbacks(server, admit)
    for _ in range(20):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        try:
            t.network_op(server, LISTEN, port)
            break
        except t.CError:
            continue
    with open(port_file, "w") as out:
        out.write(str(port))
    sys.stdin.read()  # until the parent closes our input


def read_exactly(connection, count):
    data = bytearray()
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return bytes(data)


def pickle_server(port_file):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    with open(port_file, "w") as out:
        out.write(str(listener.getsockname()[1]))
    connection, _ = listener.accept()
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        while True:
            (length,) = struct.unpack("<Q", read_exactly(connection, 8))
            request = pickle.loads(read_exactly(connection, length))
            answer = pickle.dumps({"sum": request["a"] + request["b"]})
            connection.sendall(struct.pack("<Q", len(answer)) + answer)
    except EOFError:
        pass


def start(kind, build):
    port_file = f"/tmp/python_call.{os.getpid()}.{kind}"
    if os.path.exists(port_file):
        os.unlink(port_file)
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    peer = subprocess.Popen([sys.executable, __file__, "--serve", kind], stdin=subprocess.PIPE, env=env,
                            cwd=os.getcwd())
    peer.port_file = port_file
    until = time.monotonic() + 30
    while not (os.path.exists(port_file) and open(port_file).read()):
        if time.monotonic() > until or peer.poll() is not None:
            raise RuntimeError(f"the {kind} server did not start")
        time.sleep(0.01)
    port = int(open(port_file).read())
    os.unlink(port_file)
    return peer, port


def warm_up(round_trip):
    for _ in range(200):
        round_trip()


def run_time(round_trip):
    began = time.perf_counter()
    for _ in range(ROUNDS):
        round_trip()
    return (time.perf_counter() - began) / ROUNDS


def module_client(build):
    """The module's round trip to a module server: (round trip, closer)."""
    sys.path.insert(0, os.path.join(build, "python"))
    import _tessarin as t

    peer, port = start("module", build)
    runtime = t.runtime(2)
    client = t.network(runtime, 0)
    assert t.network_op(client, CONNECT, "127.0.0.1", port)
    t.network_op(client, SEND, "hello")
    assert t.network_op(client, RECEIVE, 30.0) is not None, "no admission reply"

    def round_trip():
        answer = t.native(t.network_op(client, CALL, REQUEST), opaque)
        assert answer["sum"] == 42

    def finish():
        t.network_op(client, CLOSE)
        peer.stdin.close()
        peer.wait()

    return round_trip, finish


def pickle_client(build):
    """Pickled values over a plain socket to a Python server: (round trip, closer)."""
    peer, port = start("pickle", build)
    connection = socket.create_connection(("127.0.0.1", port))
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def round_trip():
        request = pickle.dumps(REQUEST)
        connection.sendall(struct.pack("<Q", len(request)) + request)
        (length,) = struct.unpack("<Q", read_exactly(connection, 8))
        answer = pickle.loads(read_exactly(connection, length))
        assert answer["sum"] == 42

    def finish():
        connection.close()
        peer.stdin.close()
        peer.wait()

    return round_trip, finish


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--serve":
        port_file = f"/tmp/python_call.{os.getppid()}.{sys.argv[2]}"
        (module_server if sys.argv[2] == "module" else pickle_server)(port_file)
        return
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    load = open("/proc/loadavg").read().split()[:3]
    module, close_module = module_client(build)
    plain, close_plain = pickle_client(build)
    try:
        warm_up(module)
        warm_up(plain)
        # Interleaved runs, the order switching each round, so that both peers meet the same machine.
        pairs = []
        for run in range(RUNS):
            if run % 2 == 0:
                pairs.append((run_time(module), run_time(plain)))
            else:
                plain_first = run_time(plain)
                pairs.append((run_time(module), plain_first))
    finally:
        close_module()
        close_plain()
    module_time = statistics.median(m for m, _ in pairs)
    plain_time = statistics.median(p for _, p in pairs)
    ratios = sorted(m / p for m, p in pairs)
    print(f"load average {' '.join(load)}")
    print(f"module call round trip      {module_time * 1e6:8.1f} us")
    print(f"socket + pickle round trip  {plain_time * 1e6:8.1f} us")
    print(f"ratio of interleaved runs   {statistics.median(ratios):8.2f}x  (range {ratios[0]:.2f}-{ratios[-1]:.2f})")


if __name__ == "__main__":
    main()
