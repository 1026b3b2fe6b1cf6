#!/usr/bin/env python3
"""Splits a recorded multipart/form-data request with the email package.

  check_multipart.py HEADERS BODY
      HEADERS: the request's header lines, BODY: its body. Prints
      "boundary=<b>" and, per part, "<name>|<content type>|<hex of the payload>".
"""
import email
import email.policy
import sys

headers = open(sys.argv[1], "rb").read()
body = open(sys.argv[2], "rb").read()
ctype = [l for l in headers.decode().splitlines() if l.lower().startswith("content-type:")][0]
msg = email.message_from_bytes(ctype.encode() + b"\r\n\r\n" + body, policy=email.policy.HTTP)
print("boundary=" + msg.get_boundary())
for part in msg.iter_parts():
    name = part.get_param("name", header="content-disposition")
    print("%s|%s|%s" % (name, part.get_content_type(), part.get_payload(decode=True).hex()))
