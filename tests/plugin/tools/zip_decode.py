#!/usr/bin/python3
"""Decodes every entry of a ZIP archive from the format's description alone:
central directory, local headers, the traditional stream cipher (its check
bytes are not tested), raw deflate through zlib and the CRC-32.

zip_decode.py ARCHIVE PASSWORD OUTDIR
writes each entry's data to OUTDIR/<name> and prints one line per entry:
name method flags dostime dosdate local-extra central-extra comment crc-ok
"""
import struct
import sys
import zlib


def crc_byte(crc, b):
    return zlib.crc32(bytes([b]), crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


class Cipher:
    def __init__(self, password):
        self.k = [0x12345678, 0x23456789, 0x34567890]
        for b in password:
            self.update(b)

    def update(self, b):
        k = self.k
        k[0] = crc_byte(k[0], b)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = crc_byte(k[2], k[1] >> 24)

    def decrypt(self, data):
        out = bytearray()
        for c in data:
            t = (self.k[2] | 2) & 0xFFFF
            p = c ^ (((t * (t ^ 1)) >> 8) & 0xFF)
            out.append(p)
            self.update(p)
        return bytes(out)


def main():
    path, password, outdir = sys.argv[1], sys.argv[2].encode(), sys.argv[3]
    data = open(path, "rb").read()
    eocd = data.rfind(b"PK\x05\x06")
    (count, cd_size, cd_off, comment_len) = struct.unpack("<HIIH", data[eocd + 10:eocd + 22])
    print("archive entries=%d comment=%d" % (count, comment_len))
    pos = cd_off
    for _ in range(count):
        (sig, _made, _need, flags, method, dtime, ddate, crc, csize, usize, nlen, xlen, clen, _disk,
         _iattr, eattr, loff) = struct.unpack("<IHHHHHHIIIHHHHHII", data[pos:pos + 46])
        assert sig == 0x02014B50
        name = data[pos + 46:pos + 46 + nlen].decode()
        pos += 46 + nlen + xlen + clen
        (lsig, _, lflags, lmethod, _, _, _, _, _, lnlen, lxlen) = struct.unpack("<IHHHHHIIIHH", data[loff:loff + 30])
        assert lsig == 0x04034B50
        raw = data[loff + 30 + lnlen + lxlen:loff + 30 + lnlen + lxlen + csize]
        if flags & 1:
            raw = Cipher(password).decrypt(raw)[12:]
        plain = zlib.decompress(raw, -15) if method == 8 else raw
        ok = zlib.crc32(plain) == crc and len(plain) == usize
        open(outdir + "/" + name, "wb").write(plain)
        print("%s method=%d flags=%d time=%d date=%d lextra=%d extra=%d comment=%d attr=%d crc=%s" %
              (name, method, flags, dtime, ddate, lxlen, xlen, clen, eattr, "ok" if ok else "bad"))


main()
