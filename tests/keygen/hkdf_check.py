"""Independent HKDF-SHA256 (RFC 5869) with the `cryptography` package.

Reads JSON on standard input: {"root": hex, "salt": text, "labels": [text...]}
and prints, one line per label, the 32-byte output key in hex.
"""
import json
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

job = json.load(sys.stdin)
root = bytes.fromhex(job["root"])
for label in job["labels"]:
    okm = HKDF(algorithm=hashes.SHA256(), length=32, salt=job["salt"].encode(), info=label.encode()).derive(root)
    print(okm.hex())
