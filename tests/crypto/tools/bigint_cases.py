#!/usr/bin/python3
"""Prints the big-integer test cases, computed with python3's integers.

Random numbers over many widths (seeded, so the same every run), with
divisors whose top word takes the extreme values of the quotient estimate.
One case per line: "<op> <words> <operands and results in hex>...", where op
is div, mulm, mul, powm or invm.

Usage: bigint_cases.py
"""
import random, sys, math
rnd = random.Random(20240611)
tops = [1, 2, 0x7fffffff, 0x80000000, 0x80000001, 0xfffffffe, 0xffffffff]
widths = [1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 31, 32, 33, 64, 65, 96, 128, 129]
out = []
def word_num(n, top=None):
    v = rnd.getrandbits(32 * n)
    if top is not None:
        v = (v & ((1 << (32 * (n - 1))) - 1)) | (top << (32 * (n - 1)))
    return v
for n in widths:
    for k in range(6):
        top = tops[k % len(tops)] if k < 5 else rnd.choice(tops)
        m = word_num(n, top)
        # shorter modulus inside n words now and then
        if k == 5 and n > 2:
            m = word_num(n - 2, rnd.choice(tops))
        if m == 0: m = 1
        a = rnd.randrange(m); b = rnd.randrange(m)
        # dividends below m * 2^(32n), including the extreme m*2^(32n) - 1
        dbl = rnd.randrange(m << (32 * n))
        if k == 1: dbl = (m << (32 * n)) - 1
        q, r = divmod(dbl, m)
        out.append("div %d %x %x %x %x" % (n, dbl, m, q, r))
        out.append("mulm %d %x %x %x %x" % (n, a, b, m, a * b % m))
        full = rnd.getrandbits(32 * n)
        other = rnd.getrandbits(32 * n)
        out.append("mul %d %x %x %x %x" % (n, full, other, full * other, (full * other) % (1 << (32 * n))))
        e = rnd.getrandbits(32 * n) if n <= 33 else rnd.getrandbits(96)
        if k == 2: e = 65537
        if k == 3: e = 3
        out.append("powm %d %x %x %x %x" % (n, a, e, m, pow(a, e, m) if m > 1 else 0))
        # odd and even moduli alike; a base at or above the modulus
        for mm in (m | 1, m & ~1):
            if mm < 2: continue
            big = rnd.getrandbits(32 * n)
            out.append("powm %d %x %x %x %x" % (n, big, e, mm, pow(big, e, mm)))
        if m > 1:
            x = rnd.randrange(1, m)
            while math.gcd(x, m) != 1: x = rnd.randrange(1, m)
            out.append("invm %d %x %x %x" % (n, x, m, pow(x, -1, m)))
print("\n".join(out))
