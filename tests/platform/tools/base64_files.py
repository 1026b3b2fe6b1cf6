#!/usr/bin/python3
"""Files encoded by python3's base64 module, for the base64 tests.

Usage: base64_files.py FILE...
           writes FILE.b64 (plain) and FILE.mime (lines of 76, CRLF) beside
           each FILE
"""
import base64,sys
for path in sys.argv[1:]:
    d=open(path,'rb').read()
    open(path+'.b64','wb').write(base64.b64encode(d))
    open(path+'.mime','wb').write(base64.encodebytes(d).replace(b'\n',b'\r\n'))
