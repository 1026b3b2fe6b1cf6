#!/usr/bin/python3
"""Text conversions by python3, for the text tests: reads one text a line, in
hex, and prints one answer a line.

Usage: text_oracle.py COMMAND < lines
  utf8-to-utf32     the UTF-8 text strictly decoded, as UTF-32LE in hex; "bad"
                    for text that is no UTF-8
  utf32-to-utf8     the UTF-32LE text as UTF-8, in hex
  utf8-to-utf16     the UTF-8 text decoded ignoring invalid bytes, as UTF-16LE
                    in hex
  cp437-letters     for each code page 437 character, the first letter of its
                    Unicode name's letter (lower case for small letters), or
                    "?" for what is no letter
  url-unquote       the text %-unquoted, and unquoted with "+" read as a
                    space, as two hex texts
"""
import sys, unicodedata, urllib.parse


def utf8_to_utf32():
    for line in sys.stdin:
        b = bytes.fromhex(line.strip())
        try: print(b.decode('utf-8').encode('utf-32-le').hex())
        except UnicodeDecodeError: print('bad')


def utf32_to_utf8():
    for line in sys.stdin:
        print(bytes.fromhex(line.strip()).decode('utf-32-le').encode('utf-8').hex())


def utf8_to_utf16():
    for line in sys.stdin:
        print(bytes.fromhex(line.strip()).decode('utf-8', 'ignore').encode('utf-16-le').hex())


def cp437_letters():
    for line in sys.stdin:
        out = ''
        for ch in bytes.fromhex(line.strip()).decode('cp437'):
            w = unicodedata.name(ch).split()
            small = w[:3] == ['LATIN', 'SMALL', 'LETTER']
            out += (w[3][0].lower() if small else w[3][0]) if w[1] in ('SMALL', 'CAPITAL') else '?'
        print(out)


def url_unquote():
    for line in sys.stdin:
        s = bytes.fromhex(line.strip()).decode()
        print(urllib.parse.unquote_to_bytes(s).hex(), urllib.parse.unquote_to_bytes(s.replace('+', ' ')).hex())


commands = {'utf8-to-utf32': utf8_to_utf32, 'utf32-to-utf8': utf32_to_utf8, 'utf8-to-utf16': utf8_to_utf16,
            'cp437-letters': cp437_letters, 'url-unquote': url_unquote}
commands[sys.argv[1]]()
