#!/usr/bin/python3
"""Archives of the zip extractor tests that Info-ZIP zip does not make, written
by python3's zipfile and patched by hand: names with backslashes, names that
leave the extraction folder, a name of 1100 bytes, zip64 records, a member
whose data no longer matches its CRC-32, members that declare far more
uncompressed bytes than the archive holds, names that differ in case, and
central directory entries that share bytes of the archive.

Usage: zip_archives.py DIR   writes the archives into DIR
"""
import sys, zipfile, struct
d = sys.argv[1]
def write(name, members, compression=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(d + '/' + name, 'w', compression) as z:
        for n, data in members:
            z.writestr(n, data)
write('backslash.zip', [('docs\\a.json', b'[1]'), ('/x', b'root')])
write('escape.zip', [('../evil.txt', b'e1'), ('a/../../evil2.txt', b'e2'), ('/abs/dir/evil3.txt', b'e3'),
                     ('ok/inner.txt', b'fine'), ('dots/..', b'e4')])
write('long.zip', [('short.txt', b's'), ('n' * 1100, b'long')])
with zipfile.ZipFile(d + '/zip64.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    with z.open('big.bin', 'w', force_zip64=True) as f:
        f.write(b'z' * 100000)
    z.writestr('small.txt', b'hello')
# A stored member whose data no longer matches its CRC-32.
write('badcrc.zip', [('good.txt', b'good data'), ('bad.txt', b'0123456789')], zipfile.ZIP_STORED)
raw = bytearray(open(d + '/badcrc.zip', 'rb').read())
at = raw.find(b'0123456789')
raw[at] = ord('X')
open(d + '/badcrc.zip', 'wb').write(raw)
# Members whose declared uncompressed size is far more than the archive holds.
def patch_sizes(src, dst, size):
    raw = bytearray(open(d + '/' + src, 'rb').read())
    i = 0
    while True:
        i = raw.find(b'PK\x03\x04', i)
        if i < 0: break
        raw[i + 22:i + 26] = struct.pack('<I', size); i += 4
    i = 0
    while True:
        i = raw.find(b'PK\x01\x02', i)
        if i < 0: break
        raw[i + 24:i + 28] = struct.pack('<I', size); i += 4
    open(d + '/' + dst, 'wb').write(raw)
write('plain.zip', [('huge.bin', b'x' * 1000)])
patch_sizes('plain.zip', 'huge4g.zip', 0xFFFFFFF0)
patch_sizes('plain.zip', 'huge2g.zip', 0x7FFFFFF0)
patch_sizes('plain.zip', 'huge1m.zip', 0x100000)
write('mixedcase.zip', [('readme.txt', b'r'), ('manifest.vxm', b'm1'), ('x/MANIFEST.json', b'm2')])
# Central directory entries that share bytes of the archive. overlap.zip: 64
# entries m00.bin to m63.bin that all point at the local header of one
# deflated member of 1 MiB, so that each passes the size check on its own.
def central_entries(raw):
    eocd = raw.rfind(b'PK\x05\x06')
    count, size, offset = struct.unpack('<HII', raw[eocd + 10:eocd + 20])
    entries, i = [], offset
    for _ in range(count):
        n, x, c = struct.unpack('<HHH', raw[i + 28:i + 34])
        entries.append(bytearray(raw[i:i + 46 + n + x + c])); i += 46 + n + x + c
    return entries, offset, raw[eocd + 20:]
def with_central(raw, entries, offset, tail):
    cd = b''.join(entries)
    return raw[:offset] + cd + b'PK\x05\x06' + struct.pack('<HHHHII', 0, 0, len(entries), len(entries), len(cd), offset) + tail
write('shared.zip', [('m00.bin', b'\0' * (1 << 20))])
raw = open(d + '/shared.zip', 'rb').read()
entries, offset, tail = central_entries(raw)
for k in range(1, 64):
    e = bytearray(entries[0]); e[46:53] = b'm%02d.bin' % k; entries.append(e)
open(d + '/overlap.zip', 'wb').write(with_central(raw, entries, offset, tail))
# inside.zip: a stored member whose data holds a second member, local header,
# data and all; that member has a central entry of its own.
write('inner.zip', [('inner.txt', b'inner data')], zipfile.ZIP_STORED)
raw = open(d + '/inner.zip', 'rb').read()
inner, inner_offset, _ = central_entries(raw)
write('outer.zip', [('outer.bin', b'head' + raw[:inner_offset] + b'tail')], zipfile.ZIP_STORED)
raw = open(d + '/outer.zip', 'rb').read()
entries, offset, tail = central_entries(raw)
inner[0][42:46] = struct.pack('<I', 30 + len('outer.bin') + 4)
open(d + '/inside.zip', 'wb').write(with_central(raw, entries + inner, offset, tail))
