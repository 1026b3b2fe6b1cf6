#!/usr/bin/python3
"""Edits a DER PKCS#7/CMS SignedData the way a broken or hostile signer would,
for the signed-data tests: the signature stays as it was, so each edit shows
which check catches it.

Usage: cms_edit.py IN OUT EDIT...
  drop-attr OID       remove the first signer's authenticated attribute OID
  bad-attr-first      put an attribute without an OID (a NULL) before the others
  digest-not-octets   give the message-digest value the tag of a UTF8String
  swap-attrs          exchange the first two authenticated attributes
  certs-first DER     move the certificate held in file DER to the front of the set
  corrupt-sig N       flip a bit of signer N's signature
  empty-econtent      leave the [0] content element of the signed content empty
"""
import sys

from der_nodes import Node, enc_len, oid_der, parse  # noqa: F401

CONTENT_TYPE = bytes.fromhex('06092a864886f70d010903')
MESSAGE_DIGEST = bytes.fromhex('06092a864886f70d010904')


def main():
    src, dst, edits = sys.argv[1], sys.argv[2], sys.argv[3:]
    root, _ = parse(open(src, 'rb').read())
    sd = root.children[1].children[0]  # ContentInfo [0] -> SignedData
    pos = 3
    certs = None
    if sd.children[pos].tag == 0xA0:
        certs = sd.children[pos]
        pos += 1
    if sd.children[pos].tag == 0xA1:
        pos += 1
    signers = sd.children[pos]
    attrs = signers.children[0].children[3]
    i = 0
    while i < len(edits):
        e = edits[i]
        if e == 'drop-attr':
            want = oid_der(edits[i + 1])
            i += 1
            for j, a in enumerate(attrs.children):
                if a.children[0].encode() == want:
                    del attrs.children[j]
                    break
        elif e == 'bad-attr-first':
            attrs.children.insert(0, Node(0x30, children=[Node(0x05, b'')]))
        elif e == 'digest-not-octets':
            for a in attrs.children:
                if a.children[0].encode() == MESSAGE_DIGEST:
                    a.children[1].children[0].tag = 0x0c
        elif e == 'swap-attrs':
            attrs.children[0], attrs.children[1] = attrs.children[1], attrs.children[0]
        elif e == 'certs-first':
            want = open(edits[i + 1], 'rb').read()
            i += 1
            first = [c for c in certs.children if c.encode() == want]
            certs.children = first + [c for c in certs.children if c.encode() != want]
        elif e == 'corrupt-sig':
            n = int(edits[i + 1])
            i += 1
            signer = signers.children[n]
            sig = [c for c in signer.children if c.tag == 0x04][-1]
            sig.value = bytes([sig.value[0] ^ 1]) + sig.value[1:]
        elif e == 'empty-econtent':
            sd.children[2].children[1] = Node(0xA0, children=[])
        else:
            sys.exit('unknown edit ' + e)
        i += 1
    open(dst, 'wb').write(root.encode())


main()
