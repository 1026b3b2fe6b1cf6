#!/usr/bin/python3
"""Packs files with python3's zipfile, for the manifest tests.

Usage: zip_files.py [--stored] ARCHIVE NAME FILE [NAME FILE...]
           writes ARCHIVE with, in the order given, a member NAME holding the
           bytes of each FILE; deflated, or stored with --stored
"""
import sys, zipfile
a = sys.argv[1:]
compression = zipfile.ZIP_DEFLATED
if a[0] == '--stored':
    compression = zipfile.ZIP_STORED
    a = a[1:]
with zipfile.ZipFile(a[0], 'w', compression) as z:
    a = a[1:]
    for name, path in zip(a[0::2], a[1::2]):
        z.writestr(name, open(path, 'rb').read())
