#!/usr/bin/python3
"""Makes the OpenPGP fixtures of the verifier tests.

GnuPG (in a private GNUPGHOME, no network, no passphrases) makes the keys,
the certifications by the test root and the one-pass signed messages; this
script only re-frames packets, wraps key bundles into the private extension
packet and builds the few hostile packets that GnuPG would never write.

Usage: pgp_fixtures.py OUTDIR        makes the fixtures in OUTDIR
       pgp_fixtures.py --shared OUTDIR
           makes them once: under a lock on OUTDIR.lock, OUTDIR is left as it
           is when its stamp names this script's contents, else rebuilt in a
           short temporary folder (GnuPG's sockets) and moved into place.

Writes into OUTDIR:
  keys.txt   one key per line: name type keyid created numbers... (hex)
  cases.txt  one case per line (see the header comment written into it)
  *.pgp, *.content  messages and the content each one must yield
"""
import atexit
import fcntl
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa, utils

def shared(outdir):
    """Builds OUTDIR once per script version; concurrent callers wait."""
    me = os.path.abspath(__file__)
    stamp = hashlib.sha256(open(me, "rb").read()).hexdigest()
    parent = os.path.dirname(os.path.abspath(outdir))
    os.makedirs(parent, exist_ok=True)
    with open(outdir + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        stamp_file = os.path.join(outdir, "stamp")
        if os.path.exists(stamp_file) and open(stamp_file).read() == stamp:
            return 0
        work = tempfile.mkdtemp(prefix="pgpfx")
        try:
            made = os.path.join(work, "out")
            r = subprocess.run([sys.executable, me, made])
            if r.returncode != 0:
                return r.returncode
            shutil.rmtree(os.path.join(made, "g"), ignore_errors=True)
            with open(os.path.join(made, "stamp"), "w") as f:
                f.write(stamp)
            staged = outdir + ".new"
            shutil.rmtree(staged, ignore_errors=True)
            shutil.copytree(made, staged)
            shutil.rmtree(outdir, ignore_errors=True)
            os.rename(staged, outdir)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if len(sys.argv) == 3 and sys.argv[1] == "--shared":
    sys.exit(shared(sys.argv[2]))

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
HOME = os.path.join(OUT, "g")
os.mkdir(HOME, 0o700)
ENV = dict(os.environ, GNUPGHOME=HOME, LC_ALL="C")
UID = b"Mivra Repository Signer <sig@mivra>"
assert len(UID) == 35


def stop_agent():
    subprocess.run(["gpgconf", "--kill", "all"], env=ENV, capture_output=True)


atexit.register(stop_agent)


def gpg(*args, data=None, check=True):
    cmd = ["gpg", "--batch", "--yes", "--no-tty", "--quiet", "--pinentry-mode", "loopback",
           "--passphrase", "", "--no-auto-key-locate", "--no-auto-key-retrieve", *args]
    r = subprocess.run(cmd, env=ENV, input=data, capture_output=True)
    if check and r.returncode != 0:
        sys.stderr.write(r.stderr.decode(errors="replace"))
        raise SystemExit("gpg failed: %s" % " ".join(args))
    return r


# ---------------------------------------------------------------- packets

def parse_packets(data):
    """[(tag, body)] of a packet sequence (old and new headers, partial lengths)."""
    out, i = [], 0
    while i < len(data):
        ctb = data[i]; i += 1
        assert ctb & 0x80
        if ctb & 0x40:
            tag, body = ctb & 0x3F, b""
            while True:
                o1 = data[i]; i += 1
                if o1 < 192:
                    n = o1
                elif o1 < 224:
                    n = ((o1 - 192) << 8) + data[i] + 192; i += 1
                elif o1 == 255:
                    n = struct.unpack(">I", data[i:i + 4])[0]; i += 4
                else:  # partial body: a piece, then more length octets
                    n = 1 << (o1 & 0x1F)
                    body += data[i:i + n]; i += n
                    continue
                body += data[i:i + n]; i += n
                break
        else:
            tag, lt = (ctb >> 2) & 0xF, ctb & 3
            n = {0: 1, 1: 2, 2: 4}[lt]
            ln = int.from_bytes(data[i:i + n], "big"); i += n
            body = data[i:i + ln]; i += ln
        out.append((tag, body))
    return out


def header(tag, n, style):
    if style == "old" or style == "old4":
        if style == "old" and n < 256:
            return bytes([0x80 | tag << 2, n])
        if style == "old" and n < 65536:
            return bytes([0x81 | tag << 2]) + struct.pack(">H", n)
        return bytes([0x82 | tag << 2]) + struct.pack(">I", n)
    if style == "new5":
        return bytes([0xC0 | tag, 255]) + struct.pack(">I", n)
    if n < 192:
        return bytes([0xC0 | tag, n])
    if n <= 8383:
        n -= 192
        return bytes([0xC0 | tag, 192 + (n >> 8), n & 0xFF])
    return bytes([0xC0 | tag, 255]) + struct.pack(">I", n)


def pkt(tag, body, style="old"):
    return header(tag, len(body), style) + body


def frame(packets, style="old"):
    return b"".join(pkt(t, b, style) for t, b in packets)


def extension(bundle, style="old", subtype=1):
    return pkt(15, bytes([subtype]) + frame(bundle, style), style)


def mpi(value):
    if value == 0:
        return b"\0\0"
    n = value.bit_length()
    return struct.pack(">H", n) + value.to_bytes((n + 7) // 8, "big")


def read_mpis(body, count):
    vals, i = [], 0
    for _ in range(count):
        bits = struct.unpack(">H", body[i:i + 2])[0]; i += 2
        n = (bits + 7) // 8
        vals.append(int.from_bytes(body[i:i + n], "big")); i += n
    return vals, i


def sub(stype, data):
    return bytes([len(data) + 1, stype]) + data


# ---------------------------------------------------------------- keys

def fingerprints():
    r = gpg("--list-keys", "--with-colons").stdout.decode()
    return [l.split(":")[9] for l in r.splitlines() if l.startswith("fpr:")]


def make_key(uid, algo):
    before = set(fingerprints())
    gpg("--quick-gen-key", uid, algo, "sign", "never")
    (fpr,) = set(fingerprints()) - before
    return fpr


class Key:
    def __init__(self, name, fpr):
        self.name, self.fpr = name, fpr
        self.bundle = parse_packets(gpg("--export", fpr).stdout)
        tag, body = self.bundle[0]
        assert tag == 6 and body[0] == 4
        self.created = struct.unpack(">I", body[1:5])[0]
        self.algo = body[5]
        self.numbers, _ = read_mpis(body[6:], 2 if self.algo == 1 else 4)
        self.keyid = bytes.fromhex(fpr[-16:])
        sec = parse_packets(gpg("--export-secret-keys", fpr).stdout)[0][1]
        _, used = read_mpis(sec[6:], 2 if self.algo == 1 else 4)
        rest = sec[6 + used:]
        assert rest[0] == 0  # not protected
        self.secret, _ = read_mpis(rest[1:], 4 if self.algo == 1 else 1)

    def line(self):
        kind = "rsa" if self.algo == 1 else "dsa"
        return " ".join([self.name, kind, self.keyid.hex(), str(self.created)] +
                        ["%x" % v for v in self.numbers])

    def rsa_private(self):
        n, e = self.numbers
        d, p, q, _ = self.secret
        return rsa.RSAPrivateNumbers(p, q, d, d % (p - 1), d % (q - 1), pow(q, -1, p),
                                     rsa.RSAPublicNumbers(e, n)).private_key()


def signed(key, content_file, digest="SHA256", text=False):
    out = content_file + "." + key.name + "." + digest + (".text" if text else "") + ".gpg"
    gpg("-z", "0", *(["--textmode"] if text else []), "--sign", "--digest-algo", digest, "-u", key.fpr,
        "-o", out, content_file)
    packets = parse_packets(open(out, "rb").read())
    assert [t for t, _ in packets] == [4, 11, 2], [t for t, _ in packets]
    return packets


def certify(root, key):
    gpg("--default-key", root.fpr, "--quick-sign-key", key.fpr)
    key.bundle = parse_packets(gpg("--export", key.fpr).stdout)


# ---------------------------------------------------------------- fixtures

root = Key("root", make_key("Test Root <root@mivra>", "rsa2048"))
signers = {
    "rsa": make_key(UID.decode(), "rsa2048"),
    "rsa3k": make_key(UID.decode(), "rsa3072"),
    "dsa1k": make_key(UID.decode(), "dsa1024"),
    "dsa2k": make_key(UID.decode(), "dsa2048"),
    "other": make_key(UID.decode(), "rsa2048"),
}
keys = {"root": root}
for name, fpr in signers.items():
    keys[name] = Key(name, fpr)
for name in ("rsa", "rsa3k", "dsa1k", "dsa2k"):
    certify(root, keys[name])
rsa_k, dsa1k, dsa2k, other = keys["rsa"], keys["dsa1k"], keys["dsa2k"], keys["other"]

with open(os.path.join(OUT, "keys.txt"), "w") as f:
    for k in keys.values():
        f.write(k.line() + "\n")

small = os.path.join(OUT, "hello.txt")
with open(small, "wb") as f:
    f.write(b"hello, repository\n")
big = os.path.join(OUT, "data.bin")  # literal body 8314: two-octet new length
with open(big, "wb") as f:
    f.write(bytes((i * 7 + 3) & 0xFF for i in range(8300)))

cases = []


def case(name, data, expect, content=None, roots="root", signing="-", revoked="-", userid="req",
         oldest="-", parse_only=0, index="x", keytime="x"):
    path = os.path.join(OUT, name + ".pgp")
    with open(path, "wb") as f:
        f.write(data)
    cfile = "-"
    if content is not None:
        cfile = name + ".content"
        with open(os.path.join(OUT, cfile), "wb") as f:
            f.write(content)
    cases.append(" ".join(str(x) for x in [name, expect, cfile, roots, signing, revoked, userid,
                                            oldest, parse_only, index, keytime]))


hello = open(small, "rb").read()
data = open(big, "rb").read()

# Certified signers, each hash, RSA and DSA.
for key, digests in ((rsa_k, ["SHA1", "SHA224", "SHA256", "SHA384", "SHA512"]),
                     (keys["rsa3k"], ["SHA256"]),
                     (dsa1k, ["SHA1", "SHA256"]),
                     (dsa2k, ["SHA256", "SHA384", "SHA512"])):
    for d in digests:
        m = signed(key, small, d)
        case("ok_%s_%s" % (key.name, d.lower()), extension(key.bundle) + frame(m), 0, hello,
             index=-2, keytime=key.created)

# Every header form over the large content (bundle inside re-framed as well).
m = signed(rsa_k, big)
for style in ("old", "old4", "new", "new5"):
    case("frame_" + style, extension(rsa_k.bundle, style) + frame(m, style), 0, data, index=-2,
         keytime=rsa_k.created)
msg_rsa = m
ext_rsa = extension(rsa_k.bundle)
good = ext_rsa + frame(msg_rsa)
case("frame_mixed", extension(rsa_k.bundle, "new") + pkt(4, m[0][1], "old") +
     pkt(11, m[1][1], "new") + pkt(2, m[2][1], "new5"), 0, data, index=-2)

# Identity checks on the certified key.
case("wrong_userid", good, 20, userid="other", index=-2, keytime=rsa_k.created)
case("no_userid_required", good, 0, data, userid="-", index=-2)
case("revoked", good, 18, revoked="rsa", index=-2, keytime=rsa_k.created)
case("too_old", good, 19, oldest=rsa_k.created + 1, index=-2, keytime=rsa_k.created)
case("oldest_equal", good, 0, data, oldest=rsa_k.created, index=-2)

# Trusted signing keys.
case("trusted_direct", frame(msg_rsa), 0, data, roots="-", signing="dsa1k,rsa", index=1,
     keytime=rsa_k.created)
case("unknown_signer", frame(msg_rsa), 2, roots="root")
case("trusted_but_revoked", frame(msg_rsa), 2, roots="-", signing="dsa1k,rsa", revoked="rsa")
case("uncertified_bundle", extension(other.bundle) + frame(signed(other, big)), 2)

# Competing one-pass packets: the trusted key listed first wins.
m0 = signed(rsa_k, small)
m2 = signed(dsa2k, small)
case("prefer_second", frame([m2[0], m0[0], m0[1], m2[2], m0[2]]), 0, hello, roots="-",
     signing="rsa,dsa1k,dsa2k", index=0)
case("prefer_first", frame([m0[0], m2[0], m0[1], m2[2], m0[2]]), 0, hello, roots="-",
     signing="rsa,dsa1k,dsa2k", index=0)

# Incomplete messages.
case("no_signature", ext_rsa + frame(msg_rsa[:2]), 9, data)
case("parse_only", good, 9, data, parse_only=1)
case("signature_before_data", ext_rsa + frame([msg_rsa[0], msg_rsa[2], msg_rsa[1]]), 15)
case("nothing_but_a_marker", pkt(10, b"PGP"), 15)
case("unknown_packets_skipped", pkt(10, b"PGP") + ext_rsa + pkt(61, b"x" * 300, "new") +
     frame(msg_rsa) + b"trailing octets not read", 0, data, index=-2)
case("later_extension_with_other_subtype", ext_rsa + extension([(12, b"junk")], subtype=7) +
     frame(msg_rsa), 2)

# A certification met before the key is ignored.
case("certification_before_key", extension([rsa_k.bundle[1], rsa_k.bundle[-1], rsa_k.bundle[0]]) +
     frame(msg_rsa), 2)
# A second public-key packet ends the bundle before its certification.
case("second_key_in_bundle", extension([rsa_k.bundle[0], other.bundle[0]] + rsa_k.bundle[1:]) +
     frame(msg_rsa), 2)

# A later bundle must not replace the key a one-pass packet selected.
mo = signed(other, big)
case("replaced_key", ext_rsa + pkt(4, msg_rsa[0][1]) + extension(other.bundle) +
     frame([mo[1], mo[2]]), 9, data)
case("replaced_key_then_own_signature", ext_rsa + pkt(4, msg_rsa[0][1]) + extension(other.bundle) +
     frame([msg_rsa[1], mo[2], msg_rsa[2]]), 0, data, index=-2)

# Literal data faults.
op = pkt(4, msg_rsa[0][1])
case("literal_six_octets", ext_rsa + op + pkt(11, b"b\0\0\0\0\0") + pkt(2, msg_rsa[2][1]), 1)
case("literal_name_longer_than_body", ext_rsa + op + pkt(11, b"b\xc8abcdefghijkl") +
     pkt(2, msg_rsa[2][1]), 1)
case("literal_truncated", ext_rsa + op + header(11, 4000, "old") + b"b\0\0\0\0\0" + b"x" * 100, 1)
case("onepass_short", ext_rsa + pkt(4, msg_rsa[0][1][:12]) + frame(msg_rsa[1:]), 1)
case("partial_length", ext_rsa + op + bytes([0xCB, 0xE0]) + b"b" * 40, 15)
case("indeterminate_length", ext_rsa + op + bytes([0xAF]) + msg_rsa[1][1], 15)
case("bit7_clear", ext_rsa + op + b"\x2b\x00", 15)

# One-pass packet naming MD5.
mdop = bytearray(msg_rsa[0][1]); mdop[2] = 1
case("onepass_md5", ext_rsa + pkt(4, bytes(mdop)) + frame(msg_rsa[1:]), 5)

# Content or prefix changed.
lit = bytearray(msg_rsa[1][1]); lit[-1] ^= 1
case("content_changed_rsa", ext_rsa + pkt(4, msg_rsa[0][1]) + pkt(11, bytes(lit)) +
     pkt(2, msg_rsa[2][1]), 3)
md = signed(dsa2k, small)
lit = bytearray(md[1][1]); lit[-1] ^= 1
case("content_changed_dsa", extension(dsa2k.bundle) + pkt(4, md[0][1]) + pkt(11, bytes(lit)) +
     pkt(2, md[2][1]), 3)


def split_sig(body):
    """(head up to and including the hash prefix, numbers) of a v4 signature."""
    hl = struct.unpack(">H", body[4:6])[0]
    ul = struct.unpack(">H", body[6 + hl:8 + hl])[0]
    end = 8 + hl + ul + 2
    return body[:end], body[end:]


head, nums = split_sig(md[2][1])
(r, s), _ = read_mpis(nums, 2)
q = dsa2k.numbers[1]
case("dsa_r_equals_q", extension(dsa2k.bundle) + frame(md[:2]) + pkt(2, head + mpi(q) + mpi(s)), 1)
case("dsa_s_zero", extension(dsa2k.bundle) + frame(md[:2]) + pkt(2, head + mpi(r) + mpi(0)), 1)
head, nums = split_sig(msg_rsa[2][1])
case("rsa_zero_bits", ext_rsa + frame(msg_rsa[:2]) + pkt(2, head + b"\0\0"), 1)
bad = bytearray(head); bad[-1] ^= 0xFF
case("prefix_changed", ext_rsa + frame(msg_rsa[:2]) + pkt(2, bytes(bad) + nums), 3)
case("signature_truncated", ext_rsa + frame(msg_rsa[:2]) + pkt(2, head + nums[:-1]), 15)


# Signatures this script makes itself, over the large content.
def v4_signature(key, pkalg, hashed, unhashed, digest=hashlib.sha256, hash_id=8, content=data,
                 sign=True, sigtype=0):
    h = digest(content)
    body = bytes([4, sigtype, pkalg, hash_id]) + struct.pack(">H", len(hashed)) + hashed
    h.update(body + b"\x04\xff" + struct.pack(">I", len(body)))
    d = h.digest()
    out = body + struct.pack(">H", len(unhashed)) + unhashed + d[:2]
    if sign:
        sig = key.rsa_private().sign(d, padding.PKCS1v15(), utils.Prehashed(hashes.SHA256()))
        out += mpi(int.from_bytes(sig, "big"))
    return out


created = sub(2, struct.pack(">I", rsa_k.created + 10))
issuer = sub(16, rsa_k.keyid)
sig_hashed_issuer = v4_signature(rsa_k, 1, created + issuer, b"")
# The script's signature checked by GnuPG first.
check = os.path.join(OUT, "hashed_issuer_check.gpg")
with open(check, "wb") as f:
    f.write(frame(msg_rsa[:2]) + pkt(2, sig_hashed_issuer))
if gpg("--verify", check, check=False).returncode != 0:
    raise SystemExit("GnuPG refuses the script's own signature")
case("issuer_in_hashed_area", ext_rsa + frame(msg_rsa[:2]) + pkt(2, sig_hashed_issuer), 0, data,
     index=-2)
case("no_issuer", ext_rsa + frame(msg_rsa[:2]) + pkt(2, v4_signature(rsa_k, 1, created, b"")), 10)
case("issuer_runs_past_area", ext_rsa + frame(msg_rsa[:2]) +
     pkt(2, v4_signature(rsa_k, 1, created + bytes([20, 16]) + rsa_k.keyid, b"", sign=False)), 15)
case("issuer_too_short", ext_rsa + frame(msg_rsa[:2]) +
     pkt(2, v4_signature(rsa_k, 1, created + sub(16, rsa_k.keyid[:5]), b"", sign=False)), 15)
case("unsupported_signature_algorithm", ext_rsa + frame(msg_rsa[:2]) +
     pkt(2, v4_signature(rsa_k, 19, created + issuer, b"", sign=False) + mpi(5) + mpi(7)), 6)
# A version 3 signature: the five hashed octets are type and creation time.
v3_hashed = bytes([0]) + struct.pack(">I", rsa_k.created + 20)
v3_digest = hashlib.sha256(data + v3_hashed).digest()
v3_value = rsa_k.rsa_private().sign(v3_digest, padding.PKCS1v15(), utils.Prehashed(hashes.SHA256()))
v3_good = (bytes([3, 5]) + v3_hashed + rsa_k.keyid + bytes([1, 8]) + v3_digest[:2] +
           mpi(int.from_bytes(v3_value, "big")))
with open(check, "wb") as f:
    f.write(frame(msg_rsa[:2]) + pkt(2, v3_good))
if gpg("--verify", check, check=False).returncode != 0:
    raise SystemExit("GnuPG refuses the script's version 3 signature")
case("v3_signature", ext_rsa + frame(msg_rsa[:2]) + pkt(2, v3_good), 0, data, index=-2)
v3 = bytes([3, 4, 0]) + struct.pack(">I", 0) + rsa_k.keyid + bytes([1, 8]) + b"\0\0" + mpi(5)
case("v3_hashed_length_four", ext_rsa + frame(msg_rsa[:2]) + pkt(2, v3), 15)

# A certification with another user ID than the key's packet: refused by the root's signature.
uid_swapped = [rsa_k.bundle[0], (13, b"Mivra Repository Signer <sig@mivrb>")] + rsa_k.bundle[2:]
case("userid_swapped", extension(uid_swapped) + frame(msg_rsa), 20)
case("userid_swapped_no_requirement", extension(uid_swapped) + frame(msg_rsa), 2, userid="-")

# A text document (signature type 0x01); with CRLF line ends the canonical
# text GnuPG signs is the content as stored.
text_file = os.path.join(OUT, "text.txt")
with open(text_file, "wb") as f:
    f.write(b"first line\r\nsecond line\r\n")
mt = signed(rsa_k, text_file, text=True)
assert mt[1][1][0:1] == b"t" and mt[2][1][1] == 0x01
case("text_document", ext_rsa + frame(mt), 0, open(text_file, "rb").read(), index=-2)


# A key's own certification of its user ID (type 0x13) replayed as a signed
# message: its literal data is what the certification covers, the key packet
# and the user ID in their hashed form, so the signature checks out over it.
def replayed_certification(key):
    key_body, uid = key.bundle[0][1], key.bundle[1][1]
    assert key.bundle[0][0] == 6 and key.bundle[1][0] == 13
    (cert,) = [b for t, b in key.bundle if t == 2 and b[1] == 0x13]
    covered = (b"\x99" + struct.pack(">H", len(key_body)) + key_body +
               b"\xb4" + struct.pack(">I", len(uid)) + uid)
    hash_id = cert[3]
    head, _ = split_sig(cert)
    hl = struct.unpack(">H", cert[4:6])[0]
    h = {2: hashlib.sha1, 8: hashlib.sha256, 9: hashlib.sha384, 10: hashlib.sha512}[hash_id]()
    h.update(covered + cert[:6 + hl] + b"\x04\xff" + struct.pack(">I", 6 + hl))
    assert h.digest()[:2] == head[-2:], "the certification does not cover the replayed content"
    one_pass = bytes([3, 0x00, hash_id, cert[2]]) + key.keyid + b"\x01"
    literal = b"b\0" + struct.pack(">I", 0) + covered
    return frame([(4, one_pass), (11, literal), (2, cert)])


replay = replayed_certification(rsa_k)
case("replayed_certification", ext_rsa + replay, 3, index=-2, keytime=rsa_k.created)
case("replayed_certification_trusted", replay, 3, roots="-", signing="rsa", index=0,
     keytime=rsa_k.created)

with open(os.path.join(OUT, "cases.txt"), "w") as f:
    f.write("\n".join(cases) + "\n")
with open(os.path.join(OUT, "good.pgp"), "wb") as f:
    f.write(good)
