#!/usr/bin/python3
# The launcher protocol's scrambled text, written from its table: version 3,
# flags (1 zlib after a 4-byte big-endian length, 2 CRC-16/X-25 big-endian,
# 4 SHA-1; nothing follows a zero length), a body chained with the 8 key bytes (least significant first):
# a random byte, the integrity block, the payload; Base64 with padding.
#   scrambler.py unscramble KEY < base64 lines  -> "flags payload-hex" | "error N"
#   scrambler.py digest KEY < base64 lines      -> the integrity block's hex
#   scrambler.py scramble KEY < "flags random payload-hex" lines -> base64 lines
import base64, hashlib, sys, zlib

def crc_x25(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF

def integrity(flags, payload):
    if flags & 2: return crc_x25(payload).to_bytes(2, "big")
    if flags & 4: return hashlib.sha1(payload).digest()
    return b""

def unscramble(key, text, digest=False):
    raw = base64.b64decode(text)
    if len(raw) < 2 or raw[0] != 3: return "error 2"
    flags, body, prev = raw[1], bytearray(), 0
    for i, c in enumerate(raw[2:]):
        body.append(c ^ key[i % 8] ^ prev)
        prev = c
    body = bytes(body[1:])
    size = 2 if flags & 2 else 20 if flags & 4 else 0
    if len(body) < size or body[:size] != integrity(flags, body[size:]): return "error 3"
    payload = body[size:]
    if flags & 1:
        length = int.from_bytes(payload[:4], "big")
        payload = zlib.decompress(payload[4:]) if len(payload) > 4 else b""  # no stream for no bytes
        if len(payload) != length: return "error length"
    if digest: return body[:size].hex()  # the stored integrity block
    return "%d %s" % (flags, payload.hex())

def scramble(key, flags, random, plain):
    payload = (len(plain).to_bytes(4, "big") + zlib.compress(plain, 9)) if flags & 1 else plain
    body, out, prev = bytes([random]) + integrity(flags, payload) + payload, bytearray([3, flags]), 0
    for i, b in enumerate(body):
        prev = b ^ key[i % 8] ^ prev
        out.append(prev)
    return base64.b64encode(bytes(out)).decode()

key = int(sys.argv[2], 16).to_bytes(8, "little")
for line in sys.stdin.read().split("\n"):
    if not line: continue
    if sys.argv[1] in ("unscramble", "digest"): print(unscramble(key, line, sys.argv[1] == "digest"))
    else:
        flags, random, plain = line.split(" ") + [""] * (3 - len(line.split(" ")))
        print(scramble(key, int(flags), int(random), bytes.fromhex(plain)))
