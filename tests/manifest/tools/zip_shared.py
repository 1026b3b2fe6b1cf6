#!/usr/bin/python3
"""Packs files with python3's zipfile and adds central directory entries that
share one member's data, for the manifest tests.

Usage: zip_shared.py ARCHIVE COUNT FORMAT SHARED [NAME FILE...]
           writes ARCHIVE with a deflated member NAME holding the bytes of
           each FILE, then a deflated member FORMAT % 0 holding the bytes of
           SHARED and COUNT - 1 more central directory entries, FORMAT % 1 to
           FORMAT % (COUNT - 1), that point at that member's local header.
           Each entry passes a size check on its own; all of them share one
           block of data. Every FORMAT % i must be as long as FORMAT % 0.
"""
import struct, sys, zipfile
out, count, fmt, shared = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
files = sys.argv[5:]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    for name, path in zip(files[0::2], files[1::2]):
        z.writestr(name, open(path, 'rb').read())
    z.writestr(fmt % 0, open(shared, 'rb').read())
raw = open(out, 'rb').read()
eocd = raw.rfind(b'PK\x05\x06')
n_entries, cd_size, cd_offset = struct.unpack('<HII', raw[eocd + 10:eocd + 20])
entries, i = [], cd_offset
for _ in range(n_entries):
    n, x, c = struct.unpack('<HHH', raw[i + 28:i + 34])
    entries.append(raw[i:i + 46 + n + x + c])
    i += 46 + n + x + c
last = entries[-1]
first_name = (fmt % 0).encode()
for k in range(1, count):
    name = (fmt % k).encode()
    assert len(name) == len(first_name), 'names must keep their length'
    entries.append(last[:46] + name + last[46 + len(name):])
cd = b''.join(entries)
eocd_record = b'PK\x05\x06' + struct.pack('<HHHHII', 0, 0, len(entries), len(entries), len(cd), cd_offset)
open(out, 'wb').write(raw[:cd_offset] + cd + eocd_record + raw[eocd + 20:])
