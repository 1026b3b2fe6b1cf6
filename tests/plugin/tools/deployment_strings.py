#!/usr/bin/python3
"""Adds the deployment's string table to a deployment archive.

Usage: deployment_strings.py ARCHIVE TABLE.json BASE64
  TABLE: the "string_table" section ({language: {"value": {key: text}}}).
  Rewrites ARCHIVE with the top manifest naming the resource "strings"
  (policy document strings.json) and writes the archive's Base64 text
  (python3's base64, no line breaks) to BASE64.
"""
import base64, io, json, sys, zipfile

archive, table, out = sys.argv[1], sys.argv[2], sys.argv[3]
with zipfile.ZipFile(archive) as z:
    files = [(n, z.read(n)) for n in z.namelist()]
top = json.loads(dict(files)["manifest.vxm"])
top["setup"]["installer"]["resources"] = ["strings"]
top["strings"] = {"document": {"path": "strings.json", "format": 132}}
strings = json.dumps({"policy": {"version": 2}, "string_table": json.load(open(table))})
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
    for n, data in files:
        z.writestr(n, json.dumps(top) if n == "manifest.vxm" else data)
    z.writestr("strings.json", strings)
open(archive, "wb").write(buffer.getvalue())
open(out, "w").write(base64.b64encode(buffer.getvalue()).decode())
