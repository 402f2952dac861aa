#!/usr/bin/env python3
"""Independent check of a DID-envelope header value.

Usage: did_envelope_check.py PUBLIC_KEY_HEX HEADER_HEX DOMAIN
Rebuilds the signed bytes from the header's fields (domain label first),
verifies the Ed25519 signature with the `cryptography` package, and prints
the fields as JSON. Exits 1 when the signature does not verify.
"""
import json
import struct
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey


def main():
    pub_hex, header_hex, domain = sys.argv[1], sys.argv[2], sys.argv[3]
    raw = bytes.fromhex(header_hex)
    pos = 0

    def take(n):
        nonlocal pos
        out = raw[pos:pos + n]
        if len(out) != n:
            raise SystemExit("header too short")
        pos += n
        return out

    did = take(struct.unpack(">I", take(4))[0])
    method = take(struct.unpack(">I", take(4))[0])
    params_hash = take(32)
    timestamp = struct.unpack(">Q", take(8))[0]
    nonce = take(16)
    signed_len = pos
    signature = take(struct.unpack(">I", take(4))[0])
    if pos != len(raw):
        raise SystemExit("trailing bytes in header")
    message = domain.encode("ascii") + raw[:signed_len]
    key = Ed25519PublicKey.from_public_bytes(bytes.fromhex(pub_hex))
    try:
        key.verify(signature, message)
    except InvalidSignature:
        print("signature does not verify")
        return 1
    print(json.dumps({
        "did": did.decode(),
        "method": method.decode(),
        "params_hash": params_hash.hex(),
        "timestamp_ms": timestamp,
        "nonce": nonce.hex(),
        "signature_len": len(signature),
    }))
    return 0


if __name__ == "__main__":
    sys.exit(main())
