#!/usr/bin/python3
# Enciphered options lines made by openssl, not by the library: each text,
# its zero byte and zero padding to 16 bytes, through
# `openssl enc -aes-128-ecb -nopad -K KEY -nosalt`, written in the options
# files' hexadecimal form (a byte's lower-case hex without leading zeros,
# "g" before a single digit, "0" as "h", upper-cased).
#   lob_lines.py KEY COUNT SEED PLAIN-OUT LOB-OUT   (random printable texts)
#   lob_lines.py KEY - - PLAIN-IN LOB-OUT           (the lines of PLAIN-IN)
import random, subprocess, sys

def hexform(data):
    return "".join(("g%x" % b if b < 16 else "%x" % b).replace("0", "h") for b in data).upper()

key, count, seed, plain_path, lob_path = sys.argv[1:6]
if count == "-":
    texts = open(plain_path, "rb").read().decode("latin-1").split("\n")[:-1]
else:
    rng = random.Random(int(seed))
    texts = ["".join(chr(rng.randrange(32, 127)) for _ in range(rng.randrange(0, 80))) for _ in range(int(count))]
    open(plain_path, "wb").write("".join(t + "\n" for t in texts).encode("latin-1"))
padded = [t.encode("latin-1") + b"\0" * (16 - len(t) % 16) for t in texts]
out = subprocess.run(["openssl", "enc", "-aes-128-ecb", "-nopad", "-K", key, "-nosalt"],
                     input=b"".join(padded), capture_output=True, check=True).stdout
with open(lob_path, "w") as lob:
    at = 0
    for p in padded:
        lob.write(hexform(out[at:at + len(p)]) + "\n")
        at += len(p)
