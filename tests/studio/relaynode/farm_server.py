#!/usr/bin/env python3
"""A render-farm server for the agent library's tests, written from the
wire format's tables alone (no code shared with the library): a 48-byte
little-endian header (magic, type, length, two 16-byte ids, argument)
then `length` payload bytes. It listens on 127.0.0.1 (port 0), prints the
port, serves a connection by a JSON script (or several, below), records
every frame the client sends as JSON lines and prints DONE when it has
written them.

Script steps (one JSON list):
  {"hello": "accept" | "mismatch" | "silence" | "partial"}
  {"expect": TYPE}              wait (bounded) for a frame of TYPE
  {"send": {...frame...}}       type, first, second (32 hex digits), arg,
                                payload (hex) or text (UTF-32LE, "z": add 0)
                                or counted [text, data hex]; length may be
                                given to lie about the payload
  {"raw": HEX}                  bytes as they stand
  {"close": true}               close at once (after the steps before)
  {"hold": true}                read until the client closes (default end)
  {"eof": MS}                   read (recording frames) until the client
                                ends the stream or MS ms pass; record
                                {"eof": how, "ms": elapsed, "frames": N}
                                (how: "close_notify", "no close_notify" or
                                "none"), print EOF, then close
  {"flood": {"first": HEX, "count": N}}
                                N session-data commands (0x20000003, type
                                text "n", data the u32 sequence number
                                0..N-1) in one write
  {"cut": {"type": TYPE, "after": N}}
                                read until a frame of TYPE has begun and N
                                bytes of its payload have come, then close
  {"slow": {"type": TYPE, "chunk": C, "pause_ms": P, "until": N,
            "gate": FIFO}}      read C bytes a read with a pause of P ms
                                after each until a frame of TYPE has begun
                                and N bytes of its payload have come; with
                                a gate, then send the server message
                                (0x50000008) "stalled" and read nothing
                                more until a byte comes through the FIFO;
                                then read on at full speed until the frame
                                is whole
A step may carry "repeat": N. With again=FILE the server then accepts a
second connection (the client's reconnection) and serves FILE's script
on it; every frame's record names its connection ("conn": 0 or 1). With
conns=N it serves N connections at once, each by the script. rcvbuf=B
sets the listening socket's receive buffer (a small window makes a slow
reader push back on the client).

A payload longer than 64 KiB is recorded by its SHA-256 ("sha256") and
not as hex. Data that carries its own digest (the first 32 bytes the
SHA-256 of the rest: the data of 0x40000003, 0x40000004 and 0x40000007,
the payload of 0x10000007) is checked: "sha_ok" true or false.
"""
import hashlib
import json
import os
import select
import socket
import ssl
import struct
import sys
import threading
import time

HEADER = struct.Struct("<III16s16sI")
assert HEADER.size == 48
MAGIC = 0x01040001


def uid(hexstr):
    return bytes.fromhex(hexstr) if hexstr else bytes(16)


def utf32(text, terminate=False):
    units = [ord(c) for c in text] + ([0] if terminate else [])
    return struct.pack("<%dI" % len(units), *units)


def frame(desc):
    if "payload" in desc:
        payload = bytes.fromhex(desc["payload"])
    elif "text" in desc:
        payload = utf32(desc["text"], desc.get("z", False))
    elif "counted" in desc:
        text, data = desc["counted"]
        payload = struct.pack("<I", len(text) + 1) + utf32(text, True) + bytes.fromhex(data)
    elif "u32" in desc:
        payload = struct.pack("<I", desc["u32"])
    elif "float" in desc:
        payload = struct.pack("<f", desc["float"])
    else:
        payload = b""
    length = desc.get("length", len(payload))
    return HEADER.pack(desc.get("magic", MAGIC), desc["type"], length, uid(desc.get("first")),
                       uid(desc.get("second")), desc.get("arg", 0)) + payload


BIG = 64 << 10
COUNTED_DATA = (0x40000003, 0x40000004, 0x40000007)


def embedded_digest_ok(mtype, payload):
    """The data's first 32 bytes against the SHA-256 of the rest, or None."""
    if mtype in COUNTED_DATA and len(payload) >= 4:
        (n,) = struct.unpack_from("<I", payload)
        data = payload[4 + 4 * n:]
    elif mtype == 0x10000007:
        data = payload
    else:
        return None
    if len(data) < 32:
        return None
    return hashlib.sha256(data[32:]).digest() == bytes(data[:32])


class Peer:
    def __init__(self, sock, record, index, lock):
        self.index = index
        self.sock = sock
        self.record = record
        self.lock = lock
        self.buf = bytearray()
        self.closed = False
        self.chunk = 1 << 20
        self.pause = 0.0
        self.end = None  # how the stream ended: "close_notify", "no close_notify", "none"

    def fill(self, n):
        while len(self.buf) < n and not self.closed:
            try:
                chunk = self.sock.recv(self.chunk)
                # Ragged ends raise (suppress_ragged_eofs off): an empty
                # read from TLS is the peer's close_notify.
                end = "close_notify" if isinstance(self.sock, ssl.SSLSocket) else "fin"
            except socket.timeout:
                chunk, end = b"", "none"
            except ssl.SSLEOFError:
                chunk, end = b"", "no close_notify"
            except (ConnectionError, ssl.SSLError, OSError):
                chunk, end = b"", "error"
            if not chunk:
                self.closed = True
                self.end = end
            self.buf += chunk
            if self.pause:
                time.sleep(self.pause)
        return len(self.buf) >= n

    def skip_to(self, mtype):
        """Records whole frames until one of mtype has begun (or the end)."""
        while self.fill(48) and HEADER.unpack_from(self.buf)[1] != mtype:
            if self.next_frame() is None:
                break

    def next_frame(self):
        if not self.fill(48):
            return None
        magic, mtype, length, first, second, arg = HEADER.unpack_from(self.buf)
        if not self.fill(48 + length):
            return None
        payload = bytes(self.buf[48:48 + length])
        header = bytes(self.buf[:48])
        del self.buf[:48 + length]
        rec = {"magic": magic, "type": mtype, "length": length, "first": first.hex(),
               "second": second.hex(), "arg": arg, "conn": self.index}
        if length > BIG:
            rec["sha256"] = hashlib.sha256(payload).hexdigest()
        else:
            rec["payload"] = payload.hex()
            rec["raw"] = (header + payload).hex()
        ok = embedded_digest_ok(mtype, payload)
        if ok is not None:
            rec["sha_ok"] = ok
        with self.lock:
            self.record.append(rec)
        return rec


def flood(desc):
    first = uid(desc.get("first"))
    text = struct.pack("<I", 2) + utf32("n", True)
    head = struct.Struct("<III16s16sI")
    length = len(text) + 4
    return b"".join(head.pack(MAGIC, 0x20000003, length, first, bytes(16), 0) + text + struct.pack("<I", i)
                    for i in range(desc["count"]))


def serve(listener, args, script, record, index, lock, conn=None):
    """One connection by its script; False when it could not be had."""
    try:
        if conn is None:
            conn, _ = listener.accept()
        conn.settimeout(float(args.get("timeout", "20")))
        if "cert" in args:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.minimum_version = ssl.TLSVersion.TLSv1_3
            ctx.load_cert_chain(args["cert"], args["key"])
            ctx.load_verify_locations(args["ca"])
            ctx.verify_mode = ssl.CERT_REQUIRED
            conn = ctx.wrap_socket(conn, server_side=True, suppress_ragged_eofs=False)
        peer = Peer(conn, record, index, lock)
        hold = True
        if peer.next_frame() is not None:  # the hello
            for step in script:
                for _ in range(step.get("repeat", 1)):
                    if "hello" in step:
                        kind = step["hello"]
                        if kind == "accept":
                            conn.sendall(frame({"type": 2}))
                        elif kind == "mismatch":
                            conn.sendall(frame({"type": 3}))
                        elif kind == "partial":
                            conn.sendall(frame({"type": 2})[:20])
                            step = {"close": True}
                    if "expect" in step:
                        while True:
                            f = peer.next_frame()
                            if f is None or f["type"] == step["expect"]:
                                break
                    if "send" in step:
                        conn.sendall(frame(step["send"]))
                    if "raw" in step:
                        conn.sendall(bytes.fromhex(step["raw"]))
                    if "flood" in step:
                        conn.sendall(flood(step["flood"]))
                    if "cut" in step:
                        cut = step["cut"]
                        peer.skip_to(cut["type"])
                        peer.fill(48 + cut["after"])
                        step = {"close": True}
                    if "slow" in step:
                        slow = step["slow"]
                        peer.chunk, peer.pause = slow["chunk"], slow["pause_ms"] / 1000.0
                        peer.skip_to(slow["type"])
                        peer.fill(48 + slow["until"])
                        peer.chunk, peer.pause = 1 << 20, 0.0
                        if "gate" in slow:
                            # Open before the message: the client opens its end
                            # when it hears it. Bounded: a client that never
                            # hears it fails its check instead of hanging here.
                            gate = os.open(slow["gate"], os.O_RDONLY | os.O_NONBLOCK)
                            conn.sendall(frame({"type": 0x50000008, "text": "stalled", "z": True}))
                            deadline = time.monotonic() + float(args.get("timeout", "20"))
                            while time.monotonic() < deadline:
                                select.select([gate], [], [], deadline - time.monotonic())
                                try:
                                    if os.read(gate, 1):
                                        break
                                except BlockingIOError:
                                    pass
                            os.close(gate)
                        while True:
                            f = peer.next_frame()
                            if f is None or f["type"] == slow["type"]:
                                break
                    if "eof" in step:
                        start = time.monotonic()
                        conn.settimeout(step["eof"] / 1000.0)
                        frames = 0
                        while peer.next_frame() is not None:
                            frames += 1
                        with lock:
                            record.append({"eof": peer.end, "frames": frames,
                                           "ms": round((time.monotonic() - start) * 1000)})
                        print("EOF", flush=True)
                        step = {"close": True}
                    if step.get("close"):
                        hold = False
                if not hold:
                    break
        while hold and peer.next_frame() is not None:
            pass
        conn.close()
        return True
    except (socket.timeout, ssl.SSLError, ConnectionError, OSError) as e:
        record.append({"error": str(e)})
        return False


def main():
    args = dict(a.split("=", 1) for a in sys.argv[1:])
    script = json.load(open(args["script"])) if "script" in args else []
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if "rcvbuf" in args:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, int(args["rcvbuf"]))
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    listener.settimeout(float(args.get("timeout", "20")))
    print(listener.getsockname()[1], flush=True)
    record = []
    lock = threading.Lock()
    if "conns" in args:
        threads = []
        for index in range(int(args["conns"])):
            try:
                conn, _ = listener.accept()
            except (socket.timeout, OSError) as e:
                record.append({"error": str(e)})
                break
            t = threading.Thread(target=serve, args=(listener, args, script, record, index, lock, conn))
            t.start()
            threads.append(t)
        for t in threads:
            t.join()
    else:
        scripts = [script]
        if "again" in args:
            scripts.append(json.load(open(args["again"])))
        for index, steps in enumerate(scripts):
            if not serve(listener, args, steps, record, index, lock):
                break
    with open(args["record"], "w") as out:
        for r in record:
            out.write(json.dumps(r) + "\n")
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
