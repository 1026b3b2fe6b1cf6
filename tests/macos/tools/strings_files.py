#!/usr/bin/python3
"""String tables of the strings-file tests, written by python3.

Usage: strings_files.py make DIR
           one table, in each encoding a bundle may carry, as the files
           DIR/utf8, utf8bom, utf16, utf16le, utf16be, utf16le_nobom and
           utf16be_nobom
       strings_files.py utf8-valid HEX
           exits 0 when the bytes HEX are valid UTF-8 for python3, else 1
"""
import codecs, sys


def make(out):
    text = '/* Deutsch */\n"IDUS_LANG" = "de";\n"IDUS_MIVRA_INFO_TITLE" = "Download-Übersicht \U0001F600";\n"esc" = "a\\"b";\n'
    open(out + '/utf8', 'wb').write(text.encode('utf-8'))
    open(out + '/utf8bom', 'wb').write(text.encode('utf-8-sig'))
    open(out + '/utf16', 'wb').write(text.encode('utf-16'))
    open(out + '/utf16le', 'wb').write(codecs.BOM_UTF16_LE + text.encode('utf-16-le'))
    open(out + '/utf16be', 'wb').write(codecs.BOM_UTF16_BE + text.encode('utf-16-be'))
    open(out + '/utf16le_nobom', 'wb').write(text.encode('utf-16-le'))
    open(out + '/utf16be_nobom', 'wb').write(text.encode('utf-16-be'))


def utf8_valid(hex_bytes):
    bytes.fromhex(hex_bytes).decode("utf-8")


commands = {'make': make, 'utf8-valid': utf8_valid}
commands[sys.argv[1]](*sys.argv[2:])
