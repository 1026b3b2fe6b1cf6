#!/usr/bin/python3
"""Makes the CRL of the ASN.1 tests: a few revoked entries, signed by the test
certificate.

Usage: asn1_crl.py DIR   reads DIR/k.pem and DIR/c.pem, writes DIR/crl.der
"""
import datetime
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization

d = sys.argv[1]
key = serialization.load_pem_private_key(open(os.path.join(d, 'k.pem'), 'rb').read(), None)
ca = x509.load_pem_x509_certificate(open(os.path.join(d, 'c.pem'), 'rb').read())
now = datetime.datetime(2026, 1, 2, 3, 4, 5)
b = x509.CertificateRevocationListBuilder().issuer_name(ca.subject) \
    .last_update(now).next_update(now + datetime.timedelta(days=7))
for n in range(1, 200):
    b = b.add_revoked_certificate(x509.RevokedCertificateBuilder().serial_number(n * 7919)
                                  .revocation_date(now).build())
open(os.path.join(d, 'crl.der'), 'wb').write(b.sign(key, hashes.SHA256()).public_bytes(serialization.Encoding.DER))
