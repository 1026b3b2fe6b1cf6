#!/usr/bin/python3
"""Digests computed by python3's hashlib, zlib and binascii (and, for MD2, the
small reference below), for the digest tests.

Usage: digest_oracle.py FILE
           one line for every prefix of FILE's bytes, the empty one first:
           its length, then its md2 md5 sha1 sha224 sha256 sha384 sha512
           digests, its CRC-32 and its CRC-16 started from 0 and from 0xffff
       digest_oracle.py --text TEXT
           the md5 sha1 sha224 sha256 sha384 sha512 digests of TEXT, one a line
"""
import sys, hashlib, zlib, binascii
S = [41,46,67,201,162,216,124,1,61,54,84,161,236,240,6,19,98,167,5,243,192,199,115,140,152,147,43,217,188,76,130,202,30,155,87,60,253,212,224,22,103,66,111,24,138,23,229,18,190,78,196,214,218,158,222,73,160,251,245,142,187,47,238,122,169,104,121,145,21,178,7,63,148,194,16,137,11,34,95,33,128,127,93,154,90,144,50,39,53,62,204,231,191,247,151,3,255,25,48,179,72,165,181,209,215,94,146,42,172,86,170,198,79,184,56,210,150,164,125,182,118,252,107,226,156,116,4,241,69,157,112,89,100,113,135,32,134,91,207,101,230,45,168,2,27,96,37,173,174,176,185,246,28,70,97,105,52,64,126,15,85,71,163,35,221,81,175,58,195,92,249,206,186,197,234,38,44,83,13,110,133,40,132,9,211,223,205,244,65,129,77,82,106,220,55,200,108,193,171,250,36,225,123,8,12,189,177,74,120,136,149,139,227,99,232,109,233,203,213,254,59,0,29,57,242,239,183,14,102,88,208,228,166,119,114,248,235,117,75,10,49,68,80,180,143,237,31,26,219,153,141,51,159,17,131,20]
def md2(m):
    p = 16 - len(m) % 16
    m = m + bytes([p]) * p
    c = [0] * 16
    l = 0
    for i in range(0, len(m), 16):
        for j in range(16):
            c[j] ^= S[m[i + j] ^ l]
            l = c[j]
    m = m + bytes(c)
    x = [0] * 48
    for i in range(0, len(m), 16):
        for j in range(16):
            x[16 + j] = m[i + j]
            x[32 + j] = x[16 + j] ^ x[j]
        t = 0
        for r in range(18):
            for k in range(48):
                x[k] ^= S[t]
                t = x[k]
            t = (t + r) % 256
    return bytes(x[:16]).hex()
if sys.argv[1] == '--text':
    for a in ('md5', 'sha1', 'sha224', 'sha256', 'sha384', 'sha512'):
        print(hashlib.new(a, sys.argv[2].encode()).hexdigest())
    sys.exit(0)
data = open(sys.argv[1], 'rb').read()
for n in range(len(data) + 1):
    m = data[:n]
    print(n, ' '.join([md2(m)] + [hashlib.new(a, m).hexdigest() for a in
          ('md5', 'sha1', 'sha224', 'sha256', 'sha384', 'sha512')] +
          ['%08x' % zlib.crc32(m), '%04x' % binascii.crc_hqx(m, 0), '%04x' % binascii.crc_hqx(m, 0xffff)]))
