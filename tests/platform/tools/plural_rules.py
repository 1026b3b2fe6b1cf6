#!/usr/bin/python3
"""Plural rules evaluated by python3's gettext, for the plural tests.

Usage: plural_rules.py N,N,... FORMULA...
           one line per formula (C syntax, as in a catalogue's Plural-Forms):
           the form it picks for each N
"""
import gettext, sys
ns = [int(x) for x in sys.argv[1].split(',')]
for f in sys.argv[2:]:
  p = gettext.c2py(f)
  print(' '.join(str(p(n)) for n in ns))
