#!/usr/bin/python3
"""The paths python3's glob matches for a pattern, sorted, one a line.

Usage: glob_matches.py PATTERN
"""
import glob,sys
for m in sorted(glob.glob(sys.argv[1])): print(m)
