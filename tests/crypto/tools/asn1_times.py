#!/usr/bin/python3
"""The seconds since 1970 of UTC times, for the ASN.1 time conversion tests.

Usage: asn1_times.py ISO...   prints one line per argument: the time of an
                              ISO date and time read as UTC, or "fail" for
                              "fail"
"""
import datetime
import sys

for s in sys.argv[1:]:
    print('fail' if s == 'fail' else
          int(datetime.datetime.fromisoformat(s).replace(tzinfo=datetime.timezone.utc).timestamp()))
