"""Messengers and servers of one process on 127.0.0.1: values exchanged, calls and replies, callbacks
on the runtime's workers with the interpreter lock taken, admission, failed handlers, and the
refusals of network_op."""
import gc
import threading
import unittest
import weakref

import _tessarin as t
from support import (CALL, CLOSE, CLOSE_SERVER, CONNECT, CONNECTED, LISTEN, MESSENGER_ERROR, PATIENCE, RECEIVE,
                     REPLY, SEND, SEND_NOW, SERVER_ERROR, SESSION, SET_SESSION, Admissions, connected_pair,
                     eventually, listen, wrapped)


def native(capsule):
    return t.native(capsule, wrapped)


class Recorder:
    """A message handler that records what it saw and answers with `taken`."""

    def __init__(self, taken=True):
        self.taken = taken
        self.values = []
        self.messengers = []
        self.threads = set()
        self.changed = threading.Condition()

    def __call__(self, messenger, value):
        with self.changed:
            self.threads.add(threading.get_ident())
            self.messengers.append(messenger)
            self.values.append(native(value))
            self.changed.notify_all()
        return self.taken

    def wait_for(self, count):
        with self.changed:
            return self.changed.wait_for(lambda: len(self.values) >= count, PATIENCE)


class NetworkTestCase(unittest.TestCase):
    def setUp(self):
        self.runtime = t.runtime(4)

    def tearDown(self):
        gc.collect()
        t.drain()


class ExchangeTest(NetworkTestCase):
    def test_values_go_both_ways(self):
        server, peer, client, admissions = connected_pair(self.runtime, {"name": "client"})
        self.assertEqual(admissions.firsts, [{"name": "client"}])
        values = [None, True, 7, 2.5, "text ✓", b"\x00\x01", [1, [2]], {"k": {"n": None}}]
        for value in values:
            t.network_op(client, SEND, value)
        self.assertEqual([native(t.network_op(peer, RECEIVE, PATIENCE)) for _ in values], values)
        t.network_op(peer, SEND_NOW, {"back": 1})
        self.assertEqual(native(t.network_op(client, RECEIVE, PATIENCE)), {"back": 1})
        self.assertIs(t.network_op(client, CONNECTED), True)
        t.network_op(client, CLOSE)
        self.assertIs(t.network_op(client, CONNECTED), False)
        self.assertTrue(eventually(lambda: not t.network_op(peer, CONNECTED)))
        t.network_op(server, CLOSE_SERVER)

    def test_a_call_waits_for_the_reply_of_a_handler_on_a_worker(self):
        server, peer, client, _ = connected_pair(self.runtime)
        threads = []

        def answer(messenger, value):
            threads.append(threading.get_ident())
            t.network_op(messenger, REPLY, {"n": native(value)["n"] * 2})
            return True

        t.callbacks(peer, answer)
        # The handler needs the interpreter lock while this thread waits in the call.
        self.assertEqual(native(t.network_op(client, CALL, {"n": 21}))["n"], 42)
        self.assertEqual(native(t.network_op(client, CALL, {"n": 5}))["n"], 10)
        self.assertNotIn(threading.get_ident(), threads)
        self.assertEqual(len(threads), 2)

    def test_handlers_run_on_workers_and_may_run_at_once(self):
        server, peer, client, admissions = connected_pair(self.runtime)
        recorder = Recorder()
        t.callbacks(peer, recorder)
        for i in range(300):
            t.network_op(client, SEND, i)
        self.assertTrue(recorder.wait_for(300))
        self.assertEqual(sorted(recorder.values), list(range(300)))
        self.assertNotIn(threading.get_ident(), recorder.threads | admissions.threads)
        # Taken messages do not reach the receive queue.
        self.assertIsNone(t.network_op(peer, RECEIVE, 0))

    def test_untaken_messages_wait_for_receive(self):
        for handler in (Recorder(taken=False), Recorder(taken=0), None):
            with self.subTest(handler=handler):
                server, peer, client, _ = connected_pair(self.runtime)
                t.callbacks(peer, handler)
                t.network_op(client, SEND, "kept")
                self.assertEqual(native(t.network_op(peer, RECEIVE, PATIENCE)), "kept")
                if handler is not None:
                    self.assertEqual(handler.values, ["kept"])

    def test_sending_a_handle_object_or_a_capsule(self):
        server, peer, client, _ = connected_pair(self.runtime)

        class Handle:
            def __init__(self, capsule):
                self._handle = capsule

        capsule = t.value({"same": [1, 2]})
        t.network_op(client, SEND, Handle(capsule))
        t.network_op(client, SEND, capsule)
        self.assertEqual(native(t.network_op(peer, RECEIVE, PATIENCE)), {"same": [1, 2]})
        self.assertEqual(native(t.network_op(peer, RECEIVE, PATIENCE)), {"same": [1, 2]})
        # Without a value capsule in "_handle" the object itself is converted, which fails here.
        for refused in (Handle("not a capsule"), object()):
            with self.assertRaisesRegex(TypeError, "^expected a native value or CVar$"):
                t.network_op(client, SEND, refused)

    def test_values_that_cannot_be_sent(self):
        server, peer, client, _ = connected_pair(self.runtime)
        looped = []
        looped.append(looped)
        with self.assertRaisesRegex(ValueError, "^cyclic or excessively nested value$"):
            t.network_op(client, SEND, looped)
        t.network_op(client, SEND, "still usable")
        self.assertEqual(native(t.network_op(peer, RECEIVE, PATIENCE)), "still usable")

    def test_session_values(self):
        messenger = t.network(self.runtime, 0)
        t.network_op(messenger, SET_SESSION, {"user": "u", "n": [1]})
        self.assertEqual(native(t.network_op(messenger, SESSION)), {"user": "u", "n": [1]})

    def test_receive_times_out_with_none(self):
        server, peer, client, _ = connected_pair(self.runtime)
        self.assertIsNone(t.network_op(peer, RECEIVE, 0.5))
        self.assertIsNone(t.network_op(peer, RECEIVE, 0))
        with self.assertRaisesRegex(t.CError, "^receive timeout must be finite$"):
            t.network_op(peer, RECEIVE, float("inf"))

    def test_a_receive_without_limit_returns_once_a_value_comes(self):
        server, peer, client, _ = connected_pair(self.runtime)
        sender = threading.Timer(0.1, lambda: t.network_op(client, SEND, "late"))
        sender.start()
        self.assertEqual(native(t.network_op(peer, RECEIVE, None)), "late")
        sender.join()


class CallbackTest(NetworkTestCase):
    def test_a_close_handler_hears_the_end_of_the_connection(self):
        server, peer, client, _ = connected_pair(self.runtime)
        closed = threading.Event()
        seen = []

        def on_close(messenger):
            seen.append(t.identity(messenger))
            closed.set()

        t.callbacks(peer, None, on_close)
        t.network_op(client, CLOSE)
        self.assertTrue(closed.wait(PATIENCE))
        self.assertEqual(seen, [t.identity(peer)])

    def test_a_messenger_capsule_from_a_handler_stays_usable(self):
        server, peer, client, _ = connected_pair(self.runtime)
        recorder = Recorder()
        t.callbacks(client, recorder)
        t.network_op(peer, SEND, "to client")
        self.assertTrue(recorder.wait_for(1))
        kept = recorder.messengers[0]
        self.assertEqual(t.identity(kept), t.identity(client))
        del client
        gc.collect()
        t.network_op(kept, SEND, "from the kept capsule")
        self.assertEqual(native(t.network_op(peer, RECEIVE, PATIENCE)), "from the kept capsule")

    def test_replacing_callbacks_releases_the_first_handlers(self):
        messenger = t.network(self.runtime, 0)
        first, second = Recorder(), Recorder()
        first_alive = weakref.ref(first)
        t.callbacks(messenger, first, first)
        t.callbacks(messenger, second)
        del first
        t.drain()
        self.assertTrue(eventually(lambda: first_alive() is None))
        second_alive = weakref.ref(second)
        del second
        t.network_op(messenger, CLOSE)
        t.drain()
        self.assertTrue(eventually(lambda: second_alive() is None))

    def test_a_failing_message_handler_leaves_its_error_once(self):
        server, peer, client, _ = connected_pair(self.runtime)

        def refuse(messenger, value):
            raise RuntimeError("handler said " + native(value))

        t.callbacks(peer, refuse)
        t.network_op(client, SEND, "no")
        errors = []

        def taken():
            try:
                t.network_op(peer, MESSENGER_ERROR)
                return False
            except t.CError as error:
                errors.append(error)
                return True

        self.assertTrue(eventually(taken))
        self.assertEqual(str(errors[0]), "handler said no")
        self.assertEqual(errors[0].kind, "CError")
        self.assertIsNone(t.network_op(peer, MESSENGER_ERROR))

    def test_drain_is_refused_inside_a_handler(self):
        server, peer, client, _ = connected_pair(self.runtime)
        outcomes = []
        done = threading.Event()

        def drain_inside(messenger, value):
            try:
                t.drain()
                outcomes.append("drained")
            except t.CError as error:
                outcomes.append(str(error))
            done.set()
            return True

        t.callbacks(peer, drain_inside)
        t.network_op(client, SEND, 1)
        self.assertTrue(done.wait(PATIENCE))
        self.assertEqual(outcomes, ["cannot drain from a callback or cleanup thread"])

    def test_handlers_must_be_callable_or_none(self):
        messenger = t.network(self.runtime, 0)
        for first, second in ((1, None), (None, "text"), (print, 2)):
            with self.subTest(first=first, second=second):
                with self.assertRaisesRegex(TypeError, "^callback must be callable or None$"):
                    t.callbacks(messenger, first, second)
        with self.assertRaises(ValueError):
            t.callbacks(t.value(1), print)
        t.callbacks(messenger, None)


class AdmissionTest(NetworkTestCase):
    def connect(self, port, first="hello"):
        client = t.network(self.runtime, 0)
        self.assertTrue(t.network_op(client, CONNECT, "127.0.0.1", port))
        t.network_op(client, SEND, first)
        return client

    def server_error(self, server):
        errors = []

        def taken():
            try:
                t.network_op(server, SERVER_ERROR)
                return False
            except t.CError as error:
                errors.append(error)
                return True

        self.assertTrue(eventually(taken))
        return errors[0]

    def test_a_failing_admission_refuses_the_connection(self):
        class Unprintable(Exception):
            def __str__(self):
                raise ValueError("no text")

        for exception, message in ((Exception("no"), "no"), (Unprintable(), "Python callback failed")):
            with self.subTest(message=message):
                server = t.network(self.runtime, 1)

                def refuse(pending, first):
                    raise exception

                t.callbacks(server, refuse)
                client = self.connect(listen(server))
                self.assertEqual(str(self.server_error(server)), message)
                self.assertTrue(eventually(lambda: not t.network_op(client, CONNECTED)))
                self.assertIsNone(t.network_op(server, SERVER_ERROR))

    def test_false_admissions_refuse_and_true_ones_admit(self):
        server = t.network(self.runtime, 1)
        admitted = Admissions()

        def decide(pending, first):
            return native(first) == "good" and admitted(pending, first)

        t.callbacks(server, decide)
        port = listen(server)
        bad = self.connect(port, "bad")
        self.assertTrue(eventually(lambda: not t.network_op(bad, CONNECTED)))
        good = self.connect(port, "good")
        self.assertTrue(admitted.wait_for(1))
        self.assertIsNotNone(t.network_op(good, RECEIVE, PATIENCE))
        self.assertEqual(admitted.firsts, ["good"])

    def test_a_server_without_handler_refuses_everyone(self):
        server = t.network(self.runtime, 1)
        t.callbacks(server, None)
        client = self.connect(listen(server))
        self.assertTrue(eventually(lambda: not t.network_op(client, CONNECTED)))

    def test_a_closed_server_refuses_callbacks_and_listening(self):
        server = t.network(self.runtime, 1)
        t.network_op(server, CLOSE_SERVER)
        t.network_op(server, CLOSE_SERVER)
        with self.assertRaisesRegex(t.CError, "^server is closed$"):
            t.callbacks(server, print)
        with self.assertRaisesRegex(t.CError, "^server is closed$"):
            t.network_op(server, LISTEN, 0)


class NetworkOpTest(NetworkTestCase):
    def test_ports_out_of_range_are_refused_before_connecting(self):
        messenger = t.network(self.runtime, 0)
        server = t.network(self.runtime, 1)
        for port in (65536, -1, 2**40):
            with self.subTest(port=port):
                with self.assertRaisesRegex(ValueError, "^port out of range$"):
                    t.network_op(messenger, CONNECT, "127.0.0.1", port)
                with self.assertRaisesRegex(ValueError, "^port out of range$"):
                    t.network_op(server, LISTEN, port)
        self.assertIs(t.network_op(messenger, CONNECTED), False)

    def test_a_refused_connection_fails(self):
        messenger = t.network(self.runtime, 0)
        server = t.network(self.runtime, 1)
        port = listen(server)
        t.network_op(server, CLOSE_SERVER)
        with self.assertRaises(t.CError) as caught:
            t.network_op(messenger, CONNECT, "127.0.0.1", port)
        self.assertEqual(caught.exception.kind, "CSocketError")
        self.assertIs(t.network_op(messenger, CONNECTED), False)
        with self.assertRaises(t.CError):
            t.network_op(messenger, CONNECT, "127.0.0.1\0evil", port)

    def test_operation_codes_outside_the_tables(self):
        with self.assertRaisesRegex(ValueError, "^invalid server operation$"):
            t.network_op(t.network(self.runtime, 1), 3)
        for op in (11, -1):
            with self.assertRaisesRegex(ValueError, "^invalid messenger operation$"):
                t.network_op(t.network(self.runtime, 0), op)

    def test_other_capsules_are_refused(self):
        for capsule in (self.runtime, t.value(1), "text"):
            with self.subTest(capsule=capsule):
                with self.assertRaises(ValueError):
                    t.network_op(capsule, CONNECTED)
        with self.assertRaises(ValueError):
            t.network(t.value(1), 0)

    def test_identity(self):
        value = t.value(1)
        self.assertIsInstance(t.identity(value), int)
        self.assertNotEqual(t.identity(value), t.identity(t.value(1)))
        self.assertNotEqual(t.identity(self.runtime), 0)
        with self.assertRaises(ValueError):
            t.identity(object())


if __name__ == "__main__":
    unittest.main()
