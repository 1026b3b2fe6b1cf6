#!/usr/bin/python3
"""Builds a deployment archive for the plug-in tests with python3's zipfile.

Usage: deployment_zip.py SPEC.json ARCHIVE [BASE64]
  SPEC: {"install": [collection names of the top installer],
         "installer_policy": {installer_uvo section} (optional),
         "collections": {name: {"id": application id,
                                "languages": [..] (optional),
                                "dev_stage": n (optional),
                                "install": [..] (optional, default [name + "_app"]),
                                "app_policy": {installer_app section} (optional),
                                "documents": {document name: text} (optional)}}}
  Writes the archive to ARCHIVE and, when BASE64 is given, its Base64 text
  (python3's base64, no line breaks) to that file.
"""
import base64, json, sys, zipfile

spec = json.load(open(sys.argv[1]))
files = []
top = {"manifest": {"version": 2},
       "setup": {"installer": {"install": spec["install"], "components": [], "resources": []}}}
if "installer_policy" in spec:
    top["setup"]["installer"]["policy"] = "uvo"
    top["uvo"] = {"document": {"path": "policy/installer.json", "format": 132}}
    files.append(("policy/installer.json",
                  json.dumps({"policy": {"version": 2}, "installer_uvo": spec["installer_policy"]})))
for name, c in spec["collections"].items():
    top[name] = {"collection": {"path": name, "format": 322}}
    app = {"id": c["id"], "path": "products/" + name, "display_name": name, "version": "1.0",
           "version_id": 1, "date": 1, "hash": "00", "dev_stage": c.get("dev_stage", 4), "size": 1, "format": 1}
    if "languages" in c:
        app["language"] = c["languages"]
    m = {"manifest": {"version": 2},
         "setup": {"installer": {"install": c.get("install", [name + "_app"]), "components": [], "resources": []}},
         name + "_app": {"application": app}}
    if "app_policy" in c:
        m["setup"]["installer"]["policy"] = name + "_policy"
        m[name + "_policy"] = {"document": {"path": "policy.json", "format": 132}}
        files.append((name + "/policy.json", json.dumps({"policy": {"version": 2}, "installer_app": c["app_policy"]})))
    for i, (doc, text) in enumerate(c.get("documents", {}).items()):
        m[doc] = {"document": {"path": "doc%d.txt" % i, "format": 1}}
        files.append((name + "/doc%d.txt" % i, text))
    files.append((name + "/manifest.vxm", json.dumps(m)))
files.insert(0, ("manifest.vxm", json.dumps(top)))
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    for n, t in files:
        z.writestr(n, t)
if len(sys.argv) > 3:
    open(sys.argv[3], "w").write(base64.b64encode(open(sys.argv[2], "rb").read()).decode())
