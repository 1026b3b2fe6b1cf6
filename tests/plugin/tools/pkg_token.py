#!/usr/bin/env python3
"""Writer and reader of the token block appended to a package file.

Block (n + 41 bytes): start magic "TVX" 01 02 03 05 08 0D 15 22 37, n as 8
big-endian bytes, n data bytes, the data bytes' sum modulo 256, n again, end
magic 01 02 03 05 08 0D 15 22 37 "TVX".

  pkg_token.py make SPEC.json
      SPEC is a list of {"path": ..., "segments": [...]}; each file is made
      (truncated) from its segments in order:
        {"junk": size, "seed": s}     pseudo-random bytes
        {"bytes": hex}                the bytes as they stand
        {"sparse": size}              the file extended by a hole of `size`
        {"block": hex, "n": N, "n2": N, "sum": S, "begin": hex, "end": hex}
                                      a block of the data `hex`; the optional
                                      fields replace the leading length, the
                                      trailing length, the sum byte and the
                                      magics
  pkg_token.py read PATH...
      one line per file: "1 <hex of the token>", "0" or "-1"
"""
import json
import os
import random
import sys

BEGIN = b"TVX" + bytes([0x01, 0x02, 0x03, 0x05, 0x08, 0x0D, 0x15, 0x22, 0x37])
END = bytes([0x01, 0x02, 0x03, 0x05, 0x08, 0x0D, 0x15, 0x22, 0x37]) + b"TVX"
WINDOW = 4096


def block(data, n=None, n2=None, total=None, begin=None, end=None):
    n2 = len(data) if n2 is None else n2
    n = len(data) if n is None else n
    total = sum(data) % 256 if total is None else total
    return ((BEGIN if begin is None else begin) + n.to_bytes(8, "big") + data + bytes([total]) +
            n2.to_bytes(8, "big") + (END if end is None else end))


def make(spec):
    for f in spec:
        with open(f["path"], "wb") as out:
            for seg in f["segments"]:
                if "junk" in seg:
                    rng = random.Random(seg.get("seed", 0))
                    out.write(rng.randbytes(seg["junk"]))
                elif "bytes" in seg:
                    out.write(bytes.fromhex(seg["bytes"]))
                elif "sparse" in seg:
                    out.flush()
                    os.truncate(f["path"], out.tell() + seg["sparse"])
                    out.seek(0, os.SEEK_END)
                else:
                    opt = lambda k: bytes.fromhex(seg[k]) if k in seg else None
                    out.write(block(bytes.fromhex(seg["block"]), seg.get("n"), seg.get("n2"), seg.get("sum"),
                                    opt("begin"), opt("end")))


def valid_at(data, start, n):
    """Whether a block with n data bytes and its start magic at `start` is valid."""
    if data[start:start + 12] != BEGIN:
        return False
    end = start + 20 + n
    return end < len(data) and sum(data[start + 20:end]) % 256 == data[end]


def read(data):
    if len(data) < WINDOW:
        return -1, None
    # The end: the end magic and the trailing length in the last window.
    if data[-12:] == END:
        n = int.from_bytes(data[-20:-12], "big")
        if n + 41 > len(data):
            return -1, None
        start = len(data) - (n + 41)
        if valid_at(data, start, n):
            return 1, data[start + 20:start + 20 + n]
    # Every start magic in the file, in order; the last valid block wins.
    found = None
    at = data.find(BEGIN)
    while at != -1:
        if at + 20 <= len(data):
            n = int.from_bytes(data[at + 12:at + 20], "big")
            if valid_at(data, at, n):
                found = data[at + 20:at + 20 + n]
        at = data.find(BEGIN, at + 1)
    return (1, found) if found is not None else (0, None)


def main():
    if sys.argv[1] == "make":
        with open(sys.argv[2]) as f:
            make(json.load(f))
    elif sys.argv[1] == "read":
        for path in sys.argv[2:]:
            try:
                with open(path, "rb") as f:
                    result, token = read(f.read())
            except OSError:
                result, token = -1, None
            print(result if token is None else "%d %s" % (result, token.hex()))
    else:
        sys.exit("unknown command " + sys.argv[1])


if __name__ == "__main__":
    main()
