#!/usr/bin/env python3
"""Makes the test PKI of the certificate tests: keys and certificates with
exact validity dates, built field by field in DER so that the unusual forms
(version 1, no basic constraints, wrong key identifiers, MD2 and DSA
signatures, trailing octets, times after 2049) are made as meant.

usage: x509_pki.py OUTDIR
Writes <name>.der and <name>.pem for every certificate, <name>.key.pem for
every key, and info.txt with "name notBefore notAfter" (seconds since 1970).
A certificate with a DSA signature also has <name>.rs: r and s, each as 20
big-endian octets (the integer modulo 2^160).
"""
import base64
import calendar
import datetime
import hashlib
import os
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import dsa, ec, padding, rsa
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

from der_nodes import enc_len as length, oid_der as oid


def tlv(tag, content):
    return bytes([tag]) + length(len(content)) + content


def seq(*items):
    return tlv(0x30, b"".join(items))


def integer(n):
    b = n.to_bytes(max(1, (n.bit_length() + 8) // 8), "big")
    return tlv(0x02, b)


NULL = b"\x05\x00"


def name(*rdns):
    """rdns: (oid text, value) pairs, CN etc. as UTF8String."""
    return seq(*[tlv(0x31, seq(oid(o), tlv(0x0C, v.encode()))) for o, v in rdns])


CN, O, C = "2.5.4.3", "2.5.4.10", "2.5.4.6"

SIG = {
    "md2": "1.2.840.113549.1.1.2",
    "md5": "1.2.840.113549.1.1.4",
    "sha1": "1.2.840.113549.1.1.5",
    "sha224": "1.2.840.113549.1.1.14",
    "sha256": "1.2.840.113549.1.1.11",
    "sha384": "1.2.840.113549.1.1.12",
    "sha512": "1.2.840.113549.1.1.13",
    "ecdsa-sha256": "1.2.840.10045.4.3.2",
    "dsa-sha1": "1.2.840.10040.4.3",
}
HASHES = {"md5": hashes.MD5, "sha1": hashes.SHA1, "sha224": hashes.SHA224, "sha256": hashes.SHA256,
          "sha384": hashes.SHA384, "sha512": hashes.SHA512}


def md2(data):
    S = [41, 46, 67, 201, 162, 216, 124, 1, 61, 54, 84, 161, 236, 240, 6, 19, 98, 167, 5, 243, 192, 199,
         115, 140, 152, 147, 43, 217, 188, 76, 130, 202, 30, 155, 87, 60, 253, 212, 224, 22, 103, 66, 111,
         24, 138, 23, 229, 18, 190, 78, 196, 214, 218, 158, 222, 73, 160, 251, 245, 142, 187, 47, 238, 122,
         169, 104, 121, 145, 21, 178, 7, 63, 148, 194, 16, 137, 11, 34, 95, 33, 128, 127, 93, 154, 90, 144,
         50, 39, 53, 62, 204, 231, 191, 247, 151, 3, 255, 25, 48, 179, 72, 165, 181, 209, 215, 94, 146, 42,
         172, 86, 170, 198, 79, 184, 56, 210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4, 241, 69,
         157, 112, 89, 100, 113, 135, 32, 134, 91, 207, 101, 230, 45, 168, 2, 27, 96, 37, 173, 174, 176, 185,
         246, 28, 70, 97, 105, 52, 64, 126, 15, 85, 71, 163, 35, 221, 81, 175, 58, 195, 92, 249, 206, 186,
         197, 234, 38, 44, 83, 13, 110, 133, 40, 132, 9, 211, 223, 205, 244, 65, 129, 77, 82, 106, 220, 55,
         200, 108, 193, 171, 250, 36, 225, 123, 8, 12, 189, 177, 74, 120, 136, 149, 139, 227, 99, 232, 109,
         233, 203, 213, 254, 59, 0, 29, 57, 242, 239, 183, 14, 102, 88, 208, 228, 166, 119, 114, 248, 235,
         117, 75, 10, 49, 68, 80, 180, 143, 237, 31, 26, 219, 153, 141, 51, 159, 17, 131, 20]
    pad = 16 - len(data) % 16
    data = data + bytes([pad]) * pad
    checksum = [0] * 16
    last = 0
    for i in range(0, len(data), 16):
        for j in range(16):
            checksum[j] ^= S[data[i + j] ^ last]
            last = checksum[j]
    data += bytes(checksum)
    x = [0] * 48
    for i in range(0, len(data), 16):
        for j in range(16):
            x[16 + j] = data[i + j]
            x[32 + j] = x[16 + j] ^ x[j]
        t = 0
        for j in range(18):
            for k in range(48):
                x[k] ^= S[t]
                t = x[k]
            t = (t + j) % 256
    return bytes(x[:16])


def sign(key, alg, tbs):
    if alg == "md2":
        digest_info = seq(seq(oid("1.2.840.113549.2.2"), NULL), tlv(0x04, md2(tbs)))
        numbers = key.private_numbers()
        k = (numbers.public_numbers.n.bit_length() + 7) // 8
        em = b"\x00\x01" + b"\xff" * (k - 3 - len(digest_info)) + b"\x00" + digest_info
        s = pow(int.from_bytes(em, "big"), numbers.d, numbers.public_numbers.n)
        return s.to_bytes(k, "big")
    if alg == "ecdsa-sha256":
        return key.sign(tbs, ec.ECDSA(hashes.SHA256()))
    if alg == "dsa-sha1":
        return key.sign(tbs, hashes.SHA1())
    return key.sign(tbs, padding.PKCS1v15(), HASHES[alg]())


def algid(alg):
    return seq(oid(SIG[alg])) if "dsa" in alg else seq(oid(SIG[alg]), NULL)


def when(text):
    return datetime.datetime.strptime(text, "%Y%m%d%H%M%S")


def time_value(t):
    if 1950 <= t.year < 2050:
        return tlv(0x17, t.strftime("%y%m%d%H%M%SZ").encode())
    return tlv(0x18, ("%04d" % t.year + t.strftime("%m%d%H%M%SZ")).encode())


def spki(key):
    return key.public_key().public_bytes(serialization.Encoding.DER,
                                         serialization.PublicFormat.SubjectPublicKeyInfo)


def key_id(key):
    return hashlib.sha1(spki(key)).digest()


def extension(oid_text, value, critical=False):
    parts = [oid(oid_text)]
    if critical:
        parts.append(b"\x01\x01\xff")
    parts.append(tlv(0x04, value))
    return seq(*parts)


def basic_constraints(ca, pathlen=None):
    inner = (b"\x01\x01\xff" if ca else b"") + (integer(pathlen) if pathlen is not None else b"")
    return extension("2.5.29.19", seq(inner) if inner else seq(), critical=True)


def ski(kid):
    return extension("2.5.29.14", tlv(0x04, kid))


def aki(kid):
    return extension("2.5.29.35", seq(tlv(0x80, kid)))


class Pki:
    def __init__(self, out):
        self.out = out
        self.keys = {}
        self.certs = {}
        self.sigs = {}
        self.info = []

    def key(self, label, bits=1024, kind="rsa"):
        if label not in self.keys:
            if kind == "ec":
                k = ec.generate_private_key(ec.SECP256R1())
            elif kind == "dsa":
                k = dsa.generate_private_key(1024)
            else:
                k = rsa.generate_private_key(65537, bits)
            self.keys[label] = k
            with open(os.path.join(self.out, label + ".key.pem"), "wb") as f:
                f.write(k.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                        serialization.NoEncryption()))
        return self.keys[label]

    def cert(self, label, subject, key, issuer=None, issuer_key=None, serial=1, nb="20200101000000",
             na="20400101000000", ca=False, version=3, kids=True, bc=True, alg="sha256",
             aki_override=None, trailing=b"", pathlen=None, signature=None):
        """signature: the signature value to write instead of a real one."""
        issuer = issuer if issuer is not None else subject
        issuer_key = issuer_key if issuer_key is not None else key
        exts = []
        if version == 3:
            if bc:
                exts.append(basic_constraints(ca, pathlen))
            if kids:
                exts.append(ski(key_id(key)))
                if aki_override is not None:
                    exts.append(aki(aki_override))
                elif issuer_key is not key:
                    exts.append(aki(key_id(issuer_key)))
        fields = []
        if version != 1:
            fields.append(tlv(0xA0, integer(version - 1)))
        nbt, nat = when(nb), when(na)
        fields += [integer(serial), algid(alg), issuer, seq(time_value(nbt), time_value(nat)), subject,
                   spki(key)]
        if exts:
            fields.append(tlv(0xA3, seq(*exts)))
        tbs = seq(*fields)
        value = signature if signature is not None else sign(issuer_key, alg, tbs)
        self.sigs[label] = value
        der = seq(tbs, algid(alg), tlv(0x03, b"\x00" + value)) + trailing
        self.certs[label] = der
        with open(os.path.join(self.out, label + ".der"), "wb") as f:
            f.write(der)
        self.info.append("%s %d %d" % (label, calendar.timegm(nbt.timetuple()),
                                       calendar.timegm(nat.timetuple())))
        return der

    def dsa_cert(self, label, *args, **kw):
        """A certificate signed with DSA and SHA-1 (or carrying the given
        signature value), and r and s from its signature in <label>.rs."""
        self.cert(label, *args, alg="dsa-sha1", **kw)
        r, s = decode_dss_signature(self.sigs[label])
        with open(os.path.join(self.out, label + ".rs"), "wb") as f:
            f.write((r % (1 << 160)).to_bytes(20, "big") + (s % (1 << 160)).to_bytes(20, "big"))

    def write_pems(self):
        for label, der in self.certs.items():
            b64 = base64.b64encode(der).decode()
            pem = "-----BEGIN CERTIFICATE-----\n" + "\n".join(b64[i:i + 64] for i in range(0, len(b64), 64)) + \
                  "\n-----END CERTIFICATE-----\n"
            with open(os.path.join(self.out, label + ".pem"), "w") as f:
                f.write(pem)

    def finish(self):
        with open(os.path.join(self.out, "info.txt"), "w") as f:
            f.write("\n".join(self.info) + "\n")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    p = Pki(out)
    root_n, inter_n = name((C, "DE"), (O, "Mivra Test"), (CN, "Test Root")), \
        name((O, "Mivra Test"), (CN, "Test Intermediate"))
    root, inter = p.key("root", 2048), p.key("inter")
    p.cert("root", root_n, root, ca=True, serial=0x1001)
    p.cert("inter", inter_n, inter, root_n, root, ca=True, serial=0x80)
    leaf_k = p.key("leaf")

    def leaf(label, cn, **kw):
        kw.setdefault("issuer", inter_n)
        kw.setdefault("issuer_key", inter)
        return p.cert(label, name((CN, cn)), kw.pop("key", leaf_k), **kw)

    leaf("leaf", "leaf.example", serial=2)
    leaf("leaf_direct", "direct.example", issuer=root_n, issuer_key=root, serial=3)
    leaf("leaf_expired", "expired.example", serial=4, nb="20200101000000", na="20210101000000")
    leaf("leaf_future", "future.example", serial=5, nb="20350101000000")
    leaf("leaf_gen2060", "late.example", serial=6, na="20600101000000")
    leaf("leaf_noexpiry", "forever.example", serial=7, na="99991231235959")
    leaf("leaf_trailing", "trailing.example", serial=8, trailing=b"\x00\x00")
    leaf("leaf_badaki", "badaki.example", serial=9, aki_override=b"\x01" * 20)
    for i, alg in enumerate(["md5", "sha1", "sha224", "sha384", "sha512"]):
        leaf("leaf_" + alg, alg + ".example", serial=20 + i, alg=alg)
    leaf("leaf_eckey", "eckey.example", key=p.key("eckey", kind="ec"), serial=30)

    # Intermediates of unusual shapes, each with a leaf of its own.
    n = name((CN, "Old Intermediate"))
    p.cert("inter_expired", n, p.key("inter_expired"), root_n, root, ca=True, serial=0x81,
           nb="20150101000000", na="20200601000000")
    leaf("leaf_of_expired", "oe.example", issuer=n, issuer_key=p.keys["inter_expired"], serial=40)
    n = name((CN, "V1 Intermediate"))
    p.cert("inter_v1", n, p.key("inter_v1"), root_n, root, version=1, serial=0x82)
    leaf("leaf_of_v1", "v1.example", issuer=n, issuer_key=p.keys["inter_v1"], serial=41)
    n = name((CN, "No Constraints Intermediate"))
    p.cert("inter_nobc", n, p.key("inter_nobc"), root_n, root, bc=False, serial=0x83)
    leaf("leaf_of_nobc", "nobc.example", issuer=n, issuer_key=p.keys["inter_nobc"], serial=42)
    n = name((CN, "EC Intermediate"))
    p.cert("inter_ec", n, p.key("inter_ec", kind="ec"), root_n, root, ca=True, serial=0x84)
    leaf("leaf_of_ec", "ec.example", issuer=n, issuer_key=p.keys["inter_ec"], serial=43, alg="ecdsa-sha256")
    # A DSA intermediate and leaves with DSA-with-SHA-1 signatures: a real one,
    # and written ones whose r and s are longer or shorter than 20 octets or
    # that hold three integers.
    n = name((CN, "DSA Intermediate"))
    dsa_k = p.key("inter_dsa", kind="dsa")
    p.cert("inter_dsa", n, dsa_k, root_n, root, ca=True, serial=0x8A)
    p.dsa_cert("leaf_dsa", name((CN, "dsa.example")), leaf_k, n, dsa_k, serial=48)
    wide = seq(integer((1 << 159) | 0x1234), integer(5))
    p.dsa_cert("leaf_dsa_wide", name((CN, "dsa-wide.example")), leaf_k, n, dsa_k, serial=49, signature=wide)
    long_rs = seq(integer((0x0102 << 160) | 0xABCDEF), integer((1 << 160) - 1))
    p.dsa_cert("leaf_dsa_long", name((CN, "dsa-long.example")), leaf_k, n, dsa_k, serial=50, signature=long_rs)
    p.cert("leaf_dsa_three", name((CN, "dsa-three.example")), leaf_k, n, dsa_k, serial=51, alg="dsa-sha1",
           signature=seq(integer(1), integer(2), integer(3)))

    # A root outside its validity period, with a leaf that is still valid.
    old_n = name((CN, "Old Root"))
    p.cert("root_old", old_n, p.key("root_old"), ca=True, serial=0x1002, nb="20000101000000",
           na="20100101000000")
    leaf("leaf_of_old_root", "old.example", issuer=old_n, issuer_key=p.keys["root_old"], serial=44,
         nb="20050101000000")

    # A self-signed root that no handle trusts.
    other_n = name((CN, "Other Root"))
    p.cert("root_other", other_n, p.key("root_other"), ca=True, serial=0x1003)
    leaf("leaf_of_other", "other.example", issuer=other_n, issuer_key=p.keys["root_other"], serial=45)

    # Two CAs that issued each other, neither self-signed.
    a_n, b_n = name((CN, "Loop A")), name((CN, "Loop B"))
    a_k, b_k = p.key("loop_a"), p.key("loop_b")
    p.cert("loop_a", a_n, a_k, b_n, b_k, ca=True, serial=0x90)
    p.cert("loop_b", b_n, b_k, a_n, a_k, ca=True, serial=0x91)
    leaf("leaf_of_loop", "loop.example", issuer=a_n, issuer_key=a_k, serial=46)

    # Same-name intermediates: the right one and a twin with another key,
    # with and without key identifiers.
    p.cert("inter_twin", inter_n, p.key("inter_twin"), root_n, root, ca=True, serial=0x85)
    twin_root_n = name((CN, "Plain Root"))
    plain_inter_n = name((CN, "Plain Intermediate"))
    plain_root, plain_inter = p.key("plain_root"), p.key("plain_inter")
    p.cert("plain_root", twin_root_n, plain_root, ca=True, kids=False, serial=0x1004)
    p.cert("plain_inter", plain_inter_n, plain_inter, twin_root_n, plain_root, ca=True, kids=False,
           serial=0x86)
    p.cert("plain_twin", plain_inter_n, p.key("plain_twin"), twin_root_n, plain_root, ca=True, kids=False,
           serial=0x87)
    leaf("plain_leaf", "plain.example", issuer=plain_inter_n, issuer_key=plain_inter, kids=False, serial=47)

    # The intermediate's key again: re-issued by the root, and self-signed.
    p.cert("inter_reissued", inter_n, inter, root_n, root, ca=True, serial=0x88)
    p.cert("inter_selfsigned", inter_n, inter, ca=True, serial=0x89)

    # Same issuer and serial number as the root, other contents.
    p.cert("root_lookalike", root_n, p.key("root_lookalike"), ca=True, serial=0x1001)

    # A 1024-bit root signed with MD2.
    md2_n = name((CN, "MD2 Root"))
    p.cert("root_md2", md2_n, p.key("root_md2"), ca=True, serial=0x1005, alg="md2", nb="19980101000000",
           na="20280101000000")

    p.write_pems()
    p.finish()


if __name__ == "__main__":
    main()
