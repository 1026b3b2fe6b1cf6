#!/usr/bin/env python3
"""Test material of the PE signature checks: a code-signing PKI with a
time-stamping authority, small PE32 and PE32+ images written field by field,
an independent image digest, and edits of signed images that a broken or
hostile signer would make. Signing itself is done by osslsigncode.

usage:
  pe_fixtures.py pki OUTDIR
      root, inter, signer, expired (valid 2020..2023), tsaroot, tsa,
      foreignroot, foreign: <name>.pem/.der/.key.pem; chain.pem (signer,
      inter), expiredchain.pem, foreignchain.pem, tsachain.pem, roots.pem.
  pe32|pe64 OUT [--force-integrity] [--driver] [--size N]
  digest IN ALG            hex image digest (hashlib) of IN
  table IN OUT             the PKCS#7 DER of IN's certificate table
  embed IN DER OUT         IN with its certificate table replaced by DER
  set-dir IN OUT OFF SIZE  directory entry 4 set to OFF, SIZE
  poke IN OUT POS HEX      the octets at POS replaced
  append IN OUT N          N zero octets appended
  digest-len DER OUT N     the signed image digest cut or grown to N octets
  strip-unauth DER OUT     unauthenticated attributes removed
  pkcs9 DER OUT TSADIR MD  a PKCS#9 counter-signature (MD md5|sha1) by the TSA
  stamp-from DER OTHER OUT the unauthenticated attributes of OTHER put on DER
  swap-tstinfo DER OUT     the TSTInfo of the stamp given another time, its
                           content written with an indefinite length
  images OUTDIR            the PKI and every image of the signature tests
"""
import datetime
import hashlib
import os
import struct
import subprocess
import sys

from der_nodes import Node, enc_len, oid_der, parse  # noqa: F401

# ---------------------------------------------------------------------------
# DER


class Pkcs7:
    """ContentInfo(signedData) with handles on the parts the edits touch."""

    def __init__(self, der):
        self.root, _ = parse(der)
        self.sd = self.root.children[1].children[0]
        kids = self.sd.children
        self.encap = kids[2]
        self.certs = next((c for c in kids[3:] if c.tag == 0xA0), None)
        self.signers = kids[-1]
        self.signer = self.signers.children[0]

    def unauth(self):
        last = self.signer.children[-1]
        return last if last.tag == 0xA1 else None

    def set_unauth(self, node):
        if self.unauth() is not None:
            self.signer.children.pop()
        if node is not None:
            self.signer.children.append(node)

    def signature(self):
        sig = [c for c in self.signer.children if c.tag == 0x04]
        return sig[-1].value

    def encode(self):
        return self.root.encode()

    def signer_cert(self):
        """The node of the certificate set with the first signer's issuer and serial number."""
        issuer, serial = (c.encode() for c in self.signer.children[1].children)
        for c in self.certs.children:
            tbs = c.children[0].children
            if tbs[1].encode() == serial and tbs[3].encode() == issuer:
                return c
        return None


# ---------------------------------------------------------------------------
# PKI


def make_pki(out):
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

    os.makedirs(out, exist_ok=True)
    day = datetime.timedelta(days=1)
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    certs = {}

    def dn(cn, o='Mivra Test'):
        return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, o),
                          x509.NameAttribute(NameOID.COMMON_NAME, cn)])

    def make(name, subject, issuer, start, end, ca, eku=None, serial=None):
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        issuer_key = certs[issuer][1] if issuer else key
        issuer_name = certs[issuer][0].subject if issuer else subject
        b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer_name)
             .public_key(key.public_key()).serial_number(serial or x509.random_serial_number())
             .not_valid_before(start).not_valid_after(end)
             .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
             .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False))
        if issuer:
            b = b.add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer_key.public_key()),
                                critical=False)
        if eku:
            b = b.add_extension(x509.ExtendedKeyUsage([eku]), critical=eku == ExtendedKeyUsageOID.TIME_STAMPING)
        cert = b.sign(issuer_key, hashes.SHA256())
        certs[name] = (cert, key)
        with open(os.path.join(out, name + '.pem'), 'wb') as f:
            f.write(cert.public_bytes(serialization.Encoding.PEM))
        with open(os.path.join(out, name + '.der'), 'wb') as f:
            f.write(cert.public_bytes(serialization.Encoding.DER))
        with open(os.path.join(out, name + '.key.pem'), 'wb') as f:
            f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                                      serialization.NoEncryption()))

    old = datetime.datetime(2015, 1, 1, tzinfo=datetime.timezone.utc)
    far = now + 3650 * day
    make('root', dn('Test Code Signing Root'), None, old, far, True)
    make('inter', dn('Test Code Signing CA'), 'root', old, far, True)
    signer_dn = x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, 'XX'),
                           x509.NameAttribute(NameOID.ORGANIZATION_NAME, 'Tavrin'),
                           x509.NameAttribute(NameOID.COMMON_NAME, 'Tavrin Code Signing')])
    make('signer', signer_dn, 'inter', now - 30 * day, far, False, ExtendedKeyUsageOID.CODE_SIGNING)
    make('expired', dn('Expired Signer'), 'inter', datetime.datetime(2020, 1, 1, tzinfo=datetime.timezone.utc),
         datetime.datetime(2023, 1, 1, tzinfo=datetime.timezone.utc), False, ExtendedKeyUsageOID.CODE_SIGNING)
    make('tsaroot', dn('Test Time Stamping Root'), None, old, far, True)
    make('tsa', dn('Test Time Stamping Authority'), 'tsaroot', old, far, False, ExtendedKeyUsageOID.TIME_STAMPING)
    make('foreignroot', dn('Foreign Root'), None, old, far, True)
    make('foreign', dn('Foreign Signer'), 'foreignroot', now - 30 * day, far, False,
         ExtendedKeyUsageOID.CODE_SIGNING)

    def cat(name, parts):
        with open(os.path.join(out, name), 'wb') as f:
            for p in parts:
                f.write(open(os.path.join(out, p + '.pem'), 'rb').read())

    cat('chain.pem', ['signer', 'inter'])
    cat('expiredchain.pem', ['expired', 'inter'])
    cat('foreignchain.pem', ['foreign', 'foreignroot'])
    cat('tsachain.pem', ['tsa', 'tsaroot'])
    cat('roots.pem', ['root', 'tsaroot'])
    cat('cafile.pem', ['root', 'inter'])


# ---------------------------------------------------------------------------
# PE images


def make_pe(out, plus, force_integrity, driver, size):
    pe = 0x80
    opt_size = 240 if plus else 224
    raw = (size + 0x1FF) & ~0x1FF
    headers = 0x200
    img = bytearray(headers + raw)
    img[0:2] = b'MZ'
    struct.pack_into('<I', img, 0x3C, pe)
    img[pe:pe + 4] = b'PE\0\0'
    struct.pack_into('<HHIIIHH', img, pe + 4, 0x8664 if plus else 0x14C, 1, 0x5F000000, 0, 0, opt_size,
                     0x0022 if plus else 0x0102)
    o = pe + 0x18
    struct.pack_into('<H', img, o, 0x20B if plus else 0x10B)
    struct.pack_into('<BBIII', img, o + 2, 14, 0, raw, 0, 0)
    struct.pack_into('<II', img, o + 16, 0x1000, 0x1000)  # entry point, base of code
    if plus:
        struct.pack_into('<Q', img, o + 24, 0x140000000)
    else:
        struct.pack_into('<II', img, o + 24, 0x2000, 0x400000)  # base of data, image base
    struct.pack_into('<IIHHHHHHI', img, o + 32, 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0)
    size_of_image = 0x1000 + ((raw + 0xFFF) & ~0xFFF)
    struct.pack_into('<III', img, o + 56, size_of_image, headers, 0)  # CheckSum 0
    subsystem = 1 if driver else 3
    dll = 0x0140 | (0x0080 if force_integrity else 0)
    struct.pack_into('<HH', img, o + 68, subsystem, dll)
    if plus:
        struct.pack_into('<QQQQII', img, o + 72, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
        dirs = o + 112
    else:
        struct.pack_into('<IIIIII', img, o + 72, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
        dirs = o + 96
    sec = dirs + 16 * 8
    assert sec == o + opt_size
    img[sec:sec + 8] = b'.text\0\0\0'
    struct.pack_into('<IIIIIIHHI', img, sec + 8, size, 0x1000, raw, headers, 0, 0, 0, 0, 0x60000020)
    for i in range(size):
        img[headers + i] = (i * 131 + 7) & 0xFF
    open(out, 'wb').write(bytes(img))


def pe_fields(data):
    pe = struct.unpack_from('<I', data, 0x3C)[0]
    magic = struct.unpack_from('<H', data, pe + 0x18)[0]
    entry = pe + (0xA8 if magic == 0x20B else 0x98)
    return pe, entry


def image_digest(data, alg):
    pe, entry = pe_fields(data)
    off, size = struct.unpack_from('<II', data, entry)
    h = hashlib.new(alg)
    end = off if off and size else len(data)
    h.update(data[:pe + 0x58])
    h.update(data[pe + 0x5C:entry])
    h.update(data[entry + 8:end])
    if not (off and size) and len(data) % 8:
        h.update(b'\0' * (8 - len(data) % 8))
    return h.hexdigest()


def table(data):
    _, entry = pe_fields(data)
    off, size = struct.unpack_from('<II', data, entry)
    length = struct.unpack_from('<I', data, off)[0]
    der = data[off + 8:off + length]
    node, end = parse(der)
    return der[:end]


def embed(data, der):
    _, entry = pe_fields(data)
    off, size = struct.unpack_from('<II', data, entry)
    base = bytearray(data[:off] if off and size else data)
    while len(base) % 8:
        base.append(0)
    body = der + b'\0' * ((8 - len(der) % 8) % 8)
    rec = struct.pack('<IHH', 8 + len(body), 0x200, 2) + body
    struct.pack_into('<II', base, entry, len(base), len(rec))
    return bytes(base) + rec


# ---------------------------------------------------------------------------
# Signature edits


def digest_len(der, n):
    p = Pkcs7(der)
    wrapper = p.encap.children[1]  # [0]
    idc = wrapper.children[0]
    digest = idc.children[1].children[1]
    digest.value = (digest.value * 4)[:n]
    return p.encode()


def pkcs9(der, tsadir, md):
    p = Pkcs7(der)
    sig = p.signature()
    tmp = os.path.join(tsadir, 'cs-' + md)
    open(tmp + '.in', 'wb').write(sig)
    subprocess.run(['openssl', 'cms', '-sign', '-binary', '-md', md, '-in', tmp + '.in', '-signer',
                    os.path.join(tsadir, 'tsa.pem'), '-inkey', os.path.join(tsadir, 'tsa.key.pem'),
                    '-nocerts', '-nosmimecap', '-outform', 'DER', '-out', tmp + '.der'],
                   check=True)
    cs = Pkcs7(open(tmp + '.der', 'rb').read())
    attr = Node(0x30, children=[Node(0x06, raw=oid_der('1.2.840.113549.1.9.6')),
                                Node(0x31, children=[cs.signer])])
    p.set_unauth(Node(0xA1, children=[attr]))
    for name in ('tsa', 'tsaroot'):
        c, _ = parse(open(os.path.join(tsadir, name + '.der'), 'rb').read())
        p.certs.children.append(c)
    return p.encode()


def swap_tstinfo(der):
    p = Pkcs7(der)
    attr = p.unauth().children[0]
    token = Pkcs7(attr.children[1].children[0].encode())
    econtent = token.encap.children[1]  # [0] { OCTET STRING { TSTInfo } }
    tst, _ = parse(econtent.children[0].value)
    gen = tst.children[4]
    gen.value = b'2001' + gen.value[4:]
    octets = Node(0x04, tst.encode())
    econtent.raw = b'\xa0\x80' + octets.encode() + b'\0\0'
    attr.children[1].children[0] = token.root
    return p.encode()


def make_images(out):
    """The PKI under OUTDIR/pki and the test images in OUTDIR."""
    pki = os.path.join(out, 'pki')
    make_pki(pki)
    P = lambda name: os.path.join(pki, name)
    O = lambda name: os.path.join(out, name)
    rd = lambda n: open(n, 'rb').read()

    def wr(n, d):
        open(n, 'wb').write(d)

    def sign(src, dst, *extra, chain='chain.pem', key='signer.key.pem', h='sha256'):
        subprocess.run(['osslsigncode', 'sign', '-certs', P(chain), '-key', P(key), '-h', h, *extra,
                        '-in', O(src), '-out', O(dst)], check=True, stdout=subprocess.DEVNULL)

    tsa = ['-TSA-certs', P('tsachain.pem'), '-TSA-key', P('tsa.key.pem')]
    now = str(int(datetime.datetime.now(datetime.timezone.utc).timestamp()))
    make_pe(O('u32.exe'), False, False, False, 3000)
    make_pe(O('u64.exe'), True, False, False, 5000)
    make_pe(O('fi.exe'), False, True, False, 9000)
    make_pe(O('drv.exe'), True, True, True, 9000)
    wr(O('odd.exe'), rd(O('u32.exe')) + b'\x11\x22\x33')
    for h in ('md5', 'sha1', 'sha256', 'sha384', 'sha512'):
        sign('u32.exe', 's32_%s.exe' % h, h=h)
    sign('u64.exe', 's64.exe')
    sign('s32_sha256.exe', 'nested.exe', '-nest', h='sha1')
    sign('fi.exe', 'fi_ph.exe', '-ph')
    sign('drv.exe', 'drv_ph.exe', '-ph')
    sign('u32.exe', 'ts.exe', *tsa, '-TSA-time', now)
    sign('u64.exe', 'expired_ts.exe', *tsa, '-TSA-time', '1640995200', chain='expiredchain.pem',
         key='expired.key.pem')
    sign('u64.exe', 'expired_late_ts.exe', *tsa, '-TSA-time', now, chain='expiredchain.pem',
         key='expired.key.pem')
    sign('u64.exe', 'expired.exe', chain='expiredchain.pem', key='expired.key.pem')
    sign('u32.exe', 'foreign.exe', chain='foreignchain.pem', key='foreign.key.pem')

    der = table(rd(O('s32_sha256.exe')))
    for md in ('sha1', 'md5'):
        wr(O('cs_%s.exe' % md), embed(rd(O('u32.exe')), pkcs9(der, pki, md)))
    wr(O('digest24.exe'), embed(rd(O('u32.exe')), digest_len(der, 24)))
    ts_der = table(rd(O('ts.exe')))
    other = Pkcs7(table(rd(O('s64.exe'))))
    other.set_unauth(Pkcs7(ts_der).unauth())
    wr(O('stamp_other.exe'), embed(rd(O('u64.exe')), other.encode()))
    wr(O('tst_swapped.exe'), embed(rd(O('u32.exe')), swap_tstinfo(ts_der)))

    # Signatures a hostile or broken signer would write.
    cs_other = Pkcs7(table(rd(O('s64.exe'))))
    cs_other.set_unauth(Pkcs7(table(rd(O('cs_sha1.exe')))).unauth())
    for name in ('tsa', 'tsaroot'):
        cs_other.certs.children.append(parse(rd(P(name + '.der')))[0])
    wr(O('cs_other.exe'), embed(rd(O('u64.exe')), cs_other.encode()))
    odd_attr = Pkcs7(der)
    odd_attr.set_unauth(Node(0xA1, children=[Node(0x30, children=[Node(0x06, raw=oid_der('1.2.3.4')),
                                                                  Node(0x31, children=[Node(0x05)])])]))
    wr(O('unknown_attr.exe'), embed(rd(O('u32.exe')), odd_attr.encode()))
    no_sig = Pkcs7(der)
    [c for c in no_sig.signer.children if c.tag == 0x04][-1].value = b''
    wr(O('empty_sig.exe'), embed(rd(O('u32.exe')), no_sig.encode()))
    wr(O('not_signed_data.exe'), embed(rd(O('u32.exe')), rd(P('signer.der'))))
    # Signed data whose signer cannot be named: plain data signed, a SignedData
    # of three elements, no signer, no certificate of the signer, an empty
    # serial number in signer and certificate, an empty subject.
    data = O('data.bin')
    wr(data, b'not an image digest')
    subprocess.run(['openssl', 'cms', '-sign', '-binary', '-nodetach', '-in', data, '-signer', P('signer.pem'),
                    '-inkey', P('signer.key.pem'), '-outform', 'DER', '-out', O('data.p7')], check=True)
    wr(O('data_content.exe'), embed(rd(O('u32.exe')), rd(O('data.p7'))))
    cut = Pkcs7(der)
    del cut.sd.children[3:]
    wr(O('signed_data_cut.exe'), embed(rd(O('u32.exe')), cut.encode()))
    no_signer = Pkcs7(der)
    no_signer.signers.children = []
    wr(O('no_signer.exe'), embed(rd(O('u32.exe')), no_signer.encode()))
    no_cert = Pkcs7(der)
    gone = no_cert.signer_cert()
    no_cert.certs.children = [c for c in no_cert.certs.children if c is not gone]
    wr(O('no_signer_cert.exe'), embed(rd(O('u32.exe')), no_cert.encode()))
    no_serial = Pkcs7(der)
    no_serial.signer_cert().children[0].children[1] = Node(0x02)
    no_serial.signer.children[1].children[1] = Node(0x02)
    wr(O('empty_serial.exe'), embed(rd(O('u32.exe')), no_serial.encode()))
    no_subject = Pkcs7(der)
    no_subject.signer_cert().children[0].children[5] = Node(0x30, children=[])
    wr(O('empty_subject.exe'), embed(rd(O('u32.exe')), no_subject.encode()))
    grown = bytearray(embed(rd(O('u32.exe')), der) + b'\0' * 8)
    _, entry = pe_fields(grown)
    struct.pack_into('<I', grown, entry + 4, struct.unpack_from('<I', grown, entry + 4)[0] + 8)
    wr(O('entry_short.exe'), bytes(grown))
    # A 13-octet record of another type (8-aligned to 16) before the signature.
    two = bytearray(embed(rd(O('u32.exe')), der))
    _, entry = pe_fields(two)
    off, size = struct.unpack_from('<II', two, entry)
    other_rec = struct.pack('<IHH', 13, 0x200, 1) + b'\x5a' * 5 + b'\0' * 3
    struct.pack_into('<I', two, entry + 4, size + len(other_rec))
    wr(O('two_records.exe'), bytes(two[:off]) + other_rec + bytes(two[off:]))

    signed = bytearray(rd(O('s32_sha256.exe')))
    pe, entry = pe_fields(signed)
    changed = bytearray(signed)
    changed[0x300] ^= 0xFF
    wr(O('changed.exe'), bytes(changed))
    checksum = bytearray(signed)
    struct.pack_into('<I', checksum, pe + 0x58, 0x12345678)
    wr(O('checksum.exe'), bytes(checksum))
    wr(O('trailing.exe'), bytes(signed) + b'\0' * 8)
    wrap = bytearray(signed)
    struct.pack_into('<II', wrap, entry, 0xFFFFFFF8, 0x10)
    wr(O('wrap.exe'), bytes(wrap))
    overlap = bytearray(signed)
    off, size = struct.unpack_from('<II', signed, entry)
    struct.pack_into('<II', overlap, entry, 0x40, len(signed) - 0x40)
    wr(O('overlap.exe'), bytes(overlap))
    wr(O('truncated.exe'), bytes(signed[:off + size // 2]))
    wr(O('tiny.exe'), b'MZ' + b'\0' * 60)
    wr(O('nomz.exe'), b'ZM' + bytes(signed[2:]))
    fi = bytearray(rd(O('fi_ph.exe')))
    fi[0x300] ^= 0xFF
    wr(O('fi_ph_changed.exe'), bytes(fi))
    drv = bytearray(rd(O('drv_ph.exe')))
    drv[0x300] ^= 0xFF
    wr(O('drv_ph_changed.exe'), bytes(drv))


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    rd = lambda n: open(n, 'rb').read()

    def wr(n, d):
        open(n, 'wb').write(d)

    if cmd == 'pki':
        make_pki(args[0])
    elif cmd == 'images':
        make_images(args[0])
    elif cmd in ('pe32', 'pe64'):
        size = int(args[args.index('--size') + 1]) if '--size' in args else 3000
        make_pe(args[0], cmd == 'pe64', '--force-integrity' in args, '--driver' in args, size)
    elif cmd == 'digest':
        print(image_digest(rd(args[0]), args[1]))
    elif cmd == 'table':
        wr(args[1], table(rd(args[0])))
    elif cmd == 'embed':
        wr(args[2], embed(rd(args[0]), rd(args[1])))
    elif cmd == 'set-dir':
        d = bytearray(rd(args[0]))
        _, entry = pe_fields(d)
        struct.pack_into('<II', d, entry, int(args[2], 0), int(args[3], 0))
        wr(args[1], bytes(d))
    elif cmd == 'poke':
        d = bytearray(rd(args[0]))
        pos = int(args[2], 0)
        b = bytes.fromhex(args[3])
        d[pos:pos + len(b)] = b
        wr(args[1], bytes(d))
    elif cmd == 'append':
        wr(args[1], rd(args[0]) + b'\0' * int(args[2]))
    elif cmd == 'digest-len':
        wr(args[1], digest_len(rd(args[0]), int(args[2])))
    elif cmd == 'strip-unauth':
        p = Pkcs7(rd(args[0]))
        p.set_unauth(None)
        wr(args[1], p.encode())
    elif cmd == 'pkcs9':
        wr(args[1], pkcs9(rd(args[0]), args[2], args[3]))
    elif cmd == 'stamp-from':
        p, other = Pkcs7(rd(args[0])), Pkcs7(rd(args[1]))
        p.set_unauth(other.unauth())
        wr(args[2], p.encode())
    elif cmd == 'swap-tstinfo':
        wr(args[1], swap_tstinfo(rd(args[0])))
    else:
        sys.exit('unknown command ' + cmd)


main()
