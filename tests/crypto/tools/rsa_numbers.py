#!/usr/bin/python3
"""Numbers of the RSA tests, computed with python3's integers.

Usage: rsa_numbers.py public KEY.pem
           the modulus and public exponent of a private key, in hex
       rsa_numbers.py add A B
           the sum of two hex numbers, in hex
       rsa_numbers.py cube-forgery HASH MODULUS
           the e = 3 forgery for a SHA-256 hash (hex) under a 2048-bit modulus
           (hex): 00 01 FF.. 00 DigestInfo(hash) followed by garbage, made into
           an exact cube; its cube root as 256 bytes in hex
"""
import sys


def public(pem):
    from cryptography.hazmat.primitives import serialization as s
    k = s.load_pem_private_key(open(pem, 'rb').read(), None)
    n = k.public_key().public_numbers()
    print('%x %x' % (n.n, n.e))


def add(a, b):
    s = int(a, 16) + int(b, 16)
    print('%x' % s)


def cube_forgery(hash_hex, modulus_hex):
    h = bytes.fromhex(hash_hex); n = int(modulus_hex, 16)
    di = bytes.fromhex('3031300d060960864801650304020105000420') + h
    prefix = b'\x00\x01' + b'\xff' * 8 + b'\x00' + di
    target = int.from_bytes(prefix + b'\x00' * (256 - len(prefix)), 'big')
    lo, hi = 0, 1 << 700
    while lo < hi:
        mid = (lo + hi) // 2
        if mid ** 3 < target: lo = mid + 1
        else: hi = mid
    s = lo
    em = (s ** 3).to_bytes(256, 'big')
    assert em.startswith(prefix) and s ** 3 < n
    print(s.to_bytes(256, 'big').hex())


commands = {'public': public, 'add': add, 'cube-forgery': cube_forgery}
commands[sys.argv[1]](*sys.argv[2:])
