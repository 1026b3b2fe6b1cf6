#!/usr/bin/python3
"""Broken-down times by python3's time and calendar, in the zone of TZ.

Usage: TZ=ZONE time_fields.py T...
           one line per time T (seconds since 1970): its local year-1900,
           month-1, day, hour, minute, second, weekday (Monday 0), yday-1 and
           isdst, mktime of the local time, timegm of the UTC time, the local
           time as %Y-%m-%dT%H:%M:%S and the UTC time as %Y-%m-%d|%H:%M|%j
"""
import sys
import time,calendar
for t in [int(a) for a in sys.argv[1:]]:
  l=time.localtime(t); g=time.gmtime(t)
  print(l.tm_year-1900,l.tm_mon-1,l.tm_mday,l.tm_hour,l.tm_min,l.tm_sec,l.tm_wday,l.tm_yday-1,l.tm_isdst,int(time.mktime(l)),calendar.timegm(g),time.strftime('%Y-%m-%dT%H:%M:%S',l),time.strftime('%Y-%m-%d|%H:%M|%j',g))
