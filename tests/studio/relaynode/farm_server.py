#!/usr/bin/env python3
"""A render-farm server for the agent library's tests, written from the
wire format's tables alone (no code shared with the library): a 48-byte
little-endian header (magic, type, length, two 16-byte ids, argument)
then `length` payload bytes. It listens on 127.0.0.1 (port 0), prints the
port, serves one connection by a JSON script, records every frame the
client sends as JSON lines and prints DONE when it has written them.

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
A step may carry "repeat": N. With again=FILE the server then accepts a
second connection (the client's reconnection) and serves FILE's script
on it; every frame's record names its connection ("conn": 0 or 1).
"""
import json
import socket
import ssl
import struct
import sys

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


class Peer:
    def __init__(self, sock, record, index):
        self.index = index
        self.sock = sock
        self.record = record
        self.buf = b""
        self.closed = False

    def fill(self, n):
        while len(self.buf) < n and not self.closed:
            try:
                chunk = self.sock.recv(1 << 20)
            except (ConnectionError, ssl.SSLError, OSError):
                chunk = b""
            if not chunk:
                self.closed = True
            self.buf += chunk
        return len(self.buf) >= n

    def next_frame(self):
        if not self.fill(48):
            return None
        magic, mtype, length, first, second, arg = HEADER.unpack(self.buf[:48])
        if not self.fill(48 + length):
            return None
        raw = self.buf[:48 + length]
        self.buf = self.buf[48 + length:]
        rec = {"magic": magic, "type": mtype, "length": length, "first": first.hex(),
               "second": second.hex(), "arg": arg, "conn": self.index, "payload": raw[48:].hex(), "raw": raw.hex()}
        self.record.append(rec)
        return rec


def serve(listener, args, script, record, index):
    """One connection by its script; False when it could not be had."""
    try:
        conn, _ = listener.accept()
        conn.settimeout(float(args.get("timeout", "20")))
        if "cert" in args:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.minimum_version = ssl.TLSVersion.TLSv1_3
            ctx.load_cert_chain(args["cert"], args["key"])
            ctx.load_verify_locations(args["ca"])
            ctx.verify_mode = ssl.CERT_REQUIRED
            conn = ctx.wrap_socket(conn, server_side=True)
        peer = Peer(conn, record, index)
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
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.settimeout(float(args.get("timeout", "20")))
    print(listener.getsockname()[1], flush=True)
    record = []
    scripts = [script]
    if "again" in args:
        scripts.append(json.load(open(args["again"])))
    for index, steps in enumerate(scripts):
        if not serve(listener, args, steps, record, index):
            break
    with open(args["record"], "w") as out:
        for r in record:
            out.write(json.dumps(r) + "\n")
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
