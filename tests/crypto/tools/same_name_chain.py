#!/usr/bin/env python3
"""Makes a chain of many certificates of one name, the form that costs a
chain builder one signature check per pair of them: COUNT CA certificates
ca<i> all named and issued by CN=Same Name CA, each holding key i and signed
by key i + 1, without key identifiers; top, of the same name, holding key
COUNT and issued by root; root, self-signed; and leaf, issued by CN=Same
Name CA with key 0. All RSA-1024 with SHA-256, valid 2020..2040.

usage: same_name_chain.py OUTDIR COUNT [BUFFER]
Writes <name>.der and <name>.pem for root, top, leaf and ca0 .. ca<COUNT-1>;
BUFFER, when given, receives the chain buffer of leaf, ca0 .. ca<COUNT-1>,
top (each a u32 length in little-endian order and the DER).
"""
import os
import struct
import sys

from x509_pki import CN, Pki, name


def main():
    out, count = sys.argv[1], int(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    p = Pki(out)
    root_n, same_n = name((CN, "Same Name Root")), name((CN, "Same Name CA"))
    root = p.key("root")
    keys = [p.key("k%d" % i) for i in range(count + 1)]
    p.cert("root", root_n, root, ca=True, serial=0x2001)
    for i in range(count):
        p.cert("ca%d" % i, same_n, keys[i], same_n, keys[i + 1], ca=True, kids=False, serial=0x3000 + i)
    p.cert("top", same_n, keys[count], root_n, root, ca=True, kids=False, serial=0x2002)
    p.cert("leaf", name((CN, "same-name.example")), p.key("leaf"), same_n, keys[0], kids=False, serial=0x2003)
    p.write_pems()
    if len(sys.argv) > 3:
        order = ["leaf"] + ["ca%d" % i for i in range(count)] + ["top"]
        with open(sys.argv[3], "wb") as f:
            for label in order:
                f.write(struct.pack("<I", len(p.certs[label])) + p.certs[label])


if __name__ == "__main__":
    main()
