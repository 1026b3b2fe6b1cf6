#!/usr/bin/python3
"""Prints the big-integer test cases, computed with python3's integers.

Random numbers over many widths (seeded, so the same every run), with
divisors whose top word takes the extreme values of the quotient estimate.
Then the edge cases of the exponentiation: odd moduli of many widths (bit
lengths that are not a multiple of 64, top words at the extremes), bases 0,
1, m - 1 and at or above m, exponents 1, 3, 65537, long exponents at the
window width bounds, all-ones and single-bit exponents, and products of two
powers. One case per line: "<op> <words> <operands and results in hex>...",
where op is div, mulm, mul, powm, powm2 or invm.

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

# Exponentiation edge cases, from a generator of their own so that the cases
# above stay as they are.
er = random.Random(20250119)
def odd_modulus(n, top):
    m = er.getrandbits(32 * n)
    m = (m & ((1 << (32 * (n - 1))) - 1)) | (top << (32 * (n - 1)))
    return m | 1
def exponent(bits, kind):
    if kind == "ones": return (1 << bits) - 1
    if kind == "single": return 1 << (bits - 1)
    if kind == "ends": return (1 << (bits - 1)) | 1
    return er.getrandbits(bits - 1) | (1 << (bits - 1))
# Window width bounds: 23/24, 79/80, 239/240 and 671/672 bits.
long_bits = [23, 24, 79, 80, 239, 240, 671, 672]
for n in [1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 128]:
    full = (1 << (32 * n)) - 1
    top = min(32 * n, 1024)  # the longest exponent: past the widest window
    mods = [odd_modulus(n, 1), odd_modulus(n, 0x80000000), odd_modulus(n, 0xffffffff), full]
    if n >= 63: mods = mods[1:3] if n < 128 else mods[2:3]  # wide moduli: fewer, for the time python takes
    for m in mods:
        bases = [0, 1, 2, m - 1, m - 2, er.randrange(m), full, m]
        if m + 1 <= full: bases.append(m + 1)
        for x in bases:
            for e in (1, 3, 65537):
                if e > full: continue
                out.append("powm %d %x %x %x %x" % (n, x, e, m, pow(x, e, m)))
        # Long exponents, up to the modulus's width.
        kinds = ["random", "ones", "single", "ends"]
        for i, bits in enumerate([b for b in long_bits if b < top] + [top]):
            e = exponent(bits, kinds[i % len(kinds)])
            x = er.randrange(m)
            out.append("powm %d %x %x %x %x" % (n, x, e, m, pow(x, e, m)))
        # Products of two powers: exponents of different and equal lengths,
        # 0 and 1, bases 0, 1, m - 1 and above m.
        short = min(32 * n, 17)
        pairs = [(er.randrange(m), exponent(top, "random"), er.randrange(m), exponent(short, "random")),
                 (er.randrange(m), exponent(short, "ones"), er.randrange(m), exponent(top, "random")),
                 (m - 1, exponent(top, "random"), full, exponent(top, "random")),
                 (0, 3, er.randrange(m), 65537 & full),
                 (1, exponent(top, "random"), er.randrange(m), 1),
                 (er.randrange(m), 0, er.randrange(m), exponent(top, "random"))]
        for x1, e1, x2, e2 in pairs:
            out.append("powm2 %d %x %x %x %x %x %x" % (n, x1, e1, x2, e2, m, pow(x1, e1, m) * pow(x2, e2, m) % m))
    # An even modulus for the product too.
    m = (er.getrandbits(32 * n) | (1 << (32 * n - 1))) & ~1
    x1, x2 = er.randrange(m), er.randrange(m)
    e1, e2 = exponent(min(32 * n, 40), "random"), exponent(min(32 * n, 20), "random")
    out.append("powm2 %d %x %x %x %x %x %x" % (n, x1, e1, x2, e2, m, pow(x1, e1, m) * pow(x2, e2, m) % m))
print("\n".join(out))
