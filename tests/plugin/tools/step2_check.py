#!/usr/bin/python3
"""Checks a second-step configuration file.

Usage: step2_check.py FILE
  Builds the expected bytes from the line table (tabs, texts, line feeds) and
  the policy the data element carries (a JSON text, Base64 twice), compares
  them with FILE byte for byte, then reads FILE with plistlib and follows the
  command's data through base64 and json. Prints "ok" or the difference.
"""
import base64, json, plistlib, sys

policy = ('{"policy":{"format":"2","version_major":"4294967295","version_minor":"4294967295",'
          '"version_build":"4294967295","data":{"endpoint_mac":{"ce_version_major": "0",'
          '"ce_version_minor": "0","ce_version_build": "1"}}}\r\n}')
assert len(policy) == 212
inner = base64.b64encode(policy.encode())
assert len(inner) == 284
data = base64.b64encode(inner).decode()
assert len(data) == 380
zero = "00000000-0000-0000-0000-000000000000"
lines = [
    (0, '<?xml version="1.0" encoding="UTF-8"?>'), (0, '<plist version="1.0">'), (1, "<array>"), (2, "<dict>"),
    (3, "<key>AgentUUID</key>"), (3, "<string>%s</string>" % zero), (3, "<key>Command</key>"), (3, "<dict>"),
    (4, "<key>Data</key>"), (4, "<data>%s</data>" % data), (4, "<key>RequestType</key>"),
    (4, "<string>SetPolicy</string>"), (3, "</dict>"), (3, "<key>CommandUUID</key>"),
    (3, "<string>%s;%s;%s</string>" % (zero, zero, zero)), (2, "</dict>"), (1, "</array>"), (0, "</plist>"),
]
expected = "".join("\t" * t + s + "\n" for t, s in lines).encode()
got = open(sys.argv[1], "rb").read()
if got != expected:
    print("bytes differ:", repr(got[:200]))
    sys.exit(1)
plist = plistlib.loads(got)
command = plist[0]["Command"]
assert plist[0]["AgentUUID"] == zero
assert command["RequestType"] == "SetPolicy"
assert command["Data"] == inner, command["Data"]
doc = json.loads(base64.b64decode(command["Data"]))
p = doc["policy"]
assert p["format"] == "2"
for k in ("version_major", "version_minor", "version_build"):
    assert p[k] == str(2 ** 32 - 1)
assert p["data"]["endpoint_mac"] == {"ce_version_major": "0", "ce_version_minor": "0", "ce_version_build": "1"}
print("ok")
