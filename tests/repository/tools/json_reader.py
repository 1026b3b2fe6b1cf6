#!/usr/bin/python3
"""Reads what the repository code wrote as JSON with python3's json module.

Usage: json_reader.py compact FILE
           the document in FILE written back compactly
       json_reader.py latin1-hex FILE
           FILE's bytes read as Latin-1 hold one JSON string; its characters
           as Latin-1 bytes, in hex
"""
import json,sys


def compact(path):
    print(json.dumps(json.load(open(path)), separators=(',',':')))


def latin1_hex(path):
    s=json.loads(open(path,'rb').read().decode('latin-1')); sys.stdout.write(s.encode('latin-1').hex())


commands = {'compact': compact, 'latin1-hex': latin1_hex}
commands[sys.argv[1]](*sys.argv[2:])
