#!/usr/bin/env python3
"""Secure WebSocket peer of the client tests, on 127.0.0.1 (or ::1).

Usage: ws_peer.py CERT KEY MODE [HOST]. Prints the port it listens on, then serves until it is killed.

Modes:
  serve   echoes every message; a JSON object with the key "@peer" is a command instead:
            {"@peer": "send", "frames": [[kind, data], ...]}  sends the frames in order; kind "text"
                (data sent as a text message), "hex" (the bytes, as a binary message) or "big" (a
                JSON string message of data bytes in all)
            {"@peer": "close"}    closes the connection with code 1000
            {"@peer": "request"}  answers {"path": ..., "headers": {lower-case name: value}}
          and prints "closed CODE" when a connection has ended.
  tls11   as serve, but speaks TLS 1.1 only; prints the protocol its own TLS 1.1 probe agreed on.
  silent  completes the upgrade, then reads frames without ever answering; prints "close CODE"
          for every close frame it receives.
  stuck   completes the upgrade, prints "upgraded", and never reads again.
"""
import asyncio
import base64
import hashlib
import json
import logging
import socket
import ssl
import struct
import sys
import threading

import warnings

import websockets

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def say(line):
    print(line, flush=True)


def context(cert, key, tls11):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    if tls11:
        ctx.minimum_version = ssl.TLSVersion.TLSv1_1
        ctx.maximum_version = ssl.TLSVersion.TLSv1_1
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    return ctx


# ---- serve and tls11: the websockets library


async def perform(ws, command):
    kind = command.get("@peer")
    if kind == "send":
        for frame_kind, data in command["frames"]:
            if frame_kind == "text":
                await ws.send(data)
            elif frame_kind == "hex":
                await ws.send(bytes.fromhex(data))
            elif frame_kind == "big":
                await ws.send('"' + "a" * (data - 2) + '"')
    elif kind == "close":
        await ws.close(1000)
    elif kind == "request":
        headers = {name.lower(): value for name, value in ws.request_headers.raw_items()}
        await ws.send(json.dumps({"path": ws.path, "headers": headers}))


async def handler(ws, path=None):
    try:
        async for message in ws:
            command = None
            try:
                parsed = json.loads(message)
                if isinstance(parsed, dict) and "@peer" in parsed:
                    command = parsed
            except ValueError:
                pass
            if command is None:
                await ws.send(message)
            else:
                await perform(ws, command)
    except websockets.ConnectionClosed:
        pass
    say(f"closed {ws.close_code}")


def probe_tls11(port):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ctx.minimum_version = ssl.TLSVersion.TLSv1_1
    ctx.maximum_version = ssl.TLSVersion.TLSv1_1
    ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    try:
        with socket.create_connection(("127.0.0.1", port)) as raw:
            with ctx.wrap_socket(raw) as tls:
                return tls.version()
    except (OSError, ssl.SSLError) as error:
        return f"failed {error}"


async def serve(cert, key, host, tls11):
    server = await websockets.serve(handler, host, 0, ssl=context(cert, key, tls11), max_size=None)
    port = server.sockets[0].getsockname()[1]
    say(port)
    if tls11:
        say(await asyncio.get_running_loop().run_in_executor(None, probe_tls11, port))
    await asyncio.Future()


# ---- silent and stuck: a hand-made upgrade over a TLS socket


def read_exactly(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def upgrade(conn):
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = conn.recv(4096)
        if not chunk:
            raise EOFError
        request += chunk
    key = ""
    for line in request.decode("latin-1").split("\r\n"):
        name, _, value = line.partition(":")
        if name.strip().lower() == "sec-websocket-key":
            key = value.strip()
    accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
    conn.sendall(
        (
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            f"Sec-WebSocket-Accept: {accept}\r\n\r\n"
        ).encode()
    )


def read_frames(conn):
    while True:
        first, second = read_exactly(conn, 2)
        length = second & 0x7F
        if length == 126:
            (length,) = struct.unpack("!H", read_exactly(conn, 2))
        elif length == 127:
            (length,) = struct.unpack("!Q", read_exactly(conn, 8))
        mask = read_exactly(conn, 4) if second & 0x80 else b"\0\0\0\0"
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(read_exactly(conn, length)))
        if first & 0x0F == 8:
            code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 1005
            say(f"close {code}")


def serve_raw(conn, mode):
    try:
        upgrade(conn)
        if mode == "stuck":
            say("upgraded")
            threading.Event().wait()
        read_frames(conn)
    except (EOFError, OSError, ssl.SSLError):
        pass


def serve_raw_forever(cert, key, host, mode):
    ctx = context(cert, key, False)
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, 0))
    listener.listen(16)
    say(listener.getsockname()[1])
    while True:
        raw, _ = listener.accept()
        try:
            conn = ctx.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError):
            raw.close()
            continue
        threading.Thread(target=serve_raw, args=(conn, mode), daemon=True).start()


def main():
    logging.disable(logging.CRITICAL)
    warnings.simplefilter("ignore", DeprecationWarning)
    cert, key, mode = sys.argv[1:4]
    host = sys.argv[4] if len(sys.argv) > 4 else "127.0.0.1"
    if mode in ("serve", "tls11"):
        asyncio.run(serve(cert, key, host, mode == "tls11"))
    else:
        serve_raw_forever(cert, key, host, mode)


if __name__ == "__main__":
    main()
