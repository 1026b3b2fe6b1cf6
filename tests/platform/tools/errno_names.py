#!/usr/bin/python3
"""Every errno name python3 knows on this system, with its number: one
"NAME NUMBER" line each (a number's main name first, then every name of the
errno module, aliases included).

Usage: errno_names.py
"""
import errno
for k, v in errno.errorcode.items(): print(v, k)
for n in dir(errno):
  if n.startswith("E") and isinstance(getattr(errno, n), int): print(n, getattr(errno, n))
