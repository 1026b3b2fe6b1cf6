#!/usr/bin/python3
"""Archives of the zip extractor tests that Info-ZIP zip does not make, written
by python3's zipfile and patched by hand: names with backslashes, names that
leave the extraction folder, a name of 1100 bytes, zip64 records, a member
whose data no longer matches its CRC-32, members that declare far more
uncompressed bytes than the archive holds, and names that differ in case.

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
