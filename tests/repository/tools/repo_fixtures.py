#!/usr/bin/python3
"""Signs repository files the way the repository's signer does, with GnuPG.

A test root key certifies a signing key that carries the repository signer's
user ID; a signed file is GnuPG's one-pass signed message (no compression)
preceded by the private extension packet that carries the signing key's
bundle (key, user ID, certifications).

Usage: repo_fixtures.py keys DIR
           makes the keys once into DIR (under a lock on DIR.lock; kept
           while DIR/stamp names this script's contents) and writes
           DIR/root.txt: keyid created modulus exponent (hex, created decimal)
       repo_fixtures.py sign DIR IN OUT
           signs IN with the signing key, checks the message with
           gpg --verify, writes the wrapped form to OUT and GnuPG's own
           message to OUT.gpg
"""
import fcntl
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile

UID = "Mivra Repository Signer <sig@mivra>"


def gpg(home, *args, check=True):
    cmd = ["gpg", "--homedir", home, "--batch", "--yes", "--no-tty", "--quiet", "--pinentry-mode",
           "loopback", "--passphrase", "", "--no-auto-key-locate", "--no-auto-key-retrieve", *args]
    r = subprocess.run(cmd, env=dict(os.environ, LC_ALL="C"), capture_output=True)
    if check and r.returncode != 0:
        sys.stderr.write(r.stderr.decode(errors="replace"))
        raise SystemExit("gpg failed: %s" % " ".join(args))
    return r


def stop_agent(home):
    subprocess.run(["gpgconf", "--homedir", home, "--kill", "all"], capture_output=True)


def parse_packets(data):
    """[(tag, body)] of a packet sequence with old or new (non-partial) headers."""
    out, i = [], 0
    while i < len(data):
        ctb = data[i]; i += 1
        if ctb & 0x40:
            tag, o1 = ctb & 0x3F, data[i]; i += 1
            if o1 < 192:
                n = o1
            elif o1 < 224:
                n = ((o1 - 192) << 8) + data[i] + 192; i += 1
            elif o1 == 255:
                n = struct.unpack(">I", data[i:i + 4])[0]; i += 4
            else:
                raise SystemExit("partial body length not expected")
        else:
            tag, lt = (ctb >> 2) & 0xF, ctb & 3
            w = {0: 1, 1: 2, 2: 4}[lt]
            n = int.from_bytes(data[i:i + w], "big"); i += w
        out.append((tag, data[i:i + n])); i += n
    return out


def pkt(tag, body):
    n = len(body)
    if n < 256:
        return bytes([0x80 | tag << 2, n]) + body
    if n < 65536:
        return bytes([0x81 | tag << 2]) + struct.pack(">H", n) + body
    return bytes([0x82 | tag << 2]) + struct.pack(">I", n) + body


def frame(packets):
    return b"".join(pkt(t, b) for t, b in packets)


def fingerprint(home, uid):
    r = gpg(home, "--list-keys", "--with-colons", uid).stdout.decode()
    return [l.split(":")[9] for l in r.splitlines() if l.startswith("fpr:")][0]


def make_keys(d):
    home = os.path.join(d, "g")
    os.makedirs(home, mode=0o700)
    gpg(home, "--quick-gen-key", "Test Root <root@mivra>", "rsa2048", "sign", "never")
    gpg(home, "--quick-gen-key", UID, "rsa2048", "sign", "never")
    root = fingerprint(home, "root@mivra")
    signer = fingerprint(home, "sig@mivra")
    gpg(home, "--default-key", root, "--quick-sign-key", signer)
    body = parse_packets(gpg(home, "--export", root).stdout)[0][1]
    assert body[0] == 4 and body[5] == 1
    created = struct.unpack(">I", body[1:5])[0]
    i, numbers = 6, []
    for _ in range(2):
        bits = struct.unpack(">H", body[i:i + 2])[0]; i += 2
        n = (bits + 7) // 8
        numbers.append(body[i:i + n].hex()); i += n
    with open(os.path.join(d, "root.txt"), "w") as f:
        f.write("%s %d %s %s\n" % (root[-16:].lower(), created, numbers[0], numbers[1]))
    with open(os.path.join(d, "signer.txt"), "w") as f:
        f.write(signer + "\n")
    stop_agent(home)


def keys(d):
    me = os.path.abspath(__file__)
    stamp = hashlib.sha256(open(me, "rb").read()).hexdigest()
    os.makedirs(os.path.dirname(os.path.abspath(d)), exist_ok=True)
    with open(d + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        stamp_file = os.path.join(d, "stamp")
        if os.path.exists(stamp_file) and open(stamp_file).read() == stamp:
            return
        shutil.rmtree(d, ignore_errors=True)
        staged = d + ".new"
        shutil.rmtree(staged, ignore_errors=True)
        make_keys(staged)
        with open(os.path.join(staged, "stamp"), "w") as f:
            f.write(stamp)
        os.rename(staged, d)


def sign(d, src, out):
    home = os.path.join(d, "g")
    with open(d + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        signer = open(os.path.join(d, "signer.txt")).read().strip()
        try:
            gpg(home, "-z", "0", "--sign", "--digest-algo", "SHA256", "-u", signer, "-o", out + ".gpg", src)
            if gpg(home, "--verify", out + ".gpg", check=False).returncode != 0:
                raise SystemExit("gpg --verify refuses the message just made")
            bundle = parse_packets(gpg(home, "--export", signer).stdout)
        finally:
            stop_agent(home)
    message = open(out + ".gpg", "rb").read()
    assert [t for t, _ in parse_packets(message)] == [4, 11, 2]
    with open(out, "wb") as f:
        f.write(pkt(15, b"\x01" + frame(bundle)) + message)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "keys":
        keys(sys.argv[2])
    elif len(sys.argv) == 5 and sys.argv[1] == "sign":
        sign(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        raise SystemExit(__doc__)
