#!/usr/bin/env python3
"""Independent check of what `app` signs.

Reads one JSON job on standard input:
  {"kind": "register" | "status" | "settle", "params": <the request params>,
   "pub": <Ed25519 public key hex, settle only>}
Rebuilds the signed bytes from the request as the registry lays them out.
For register and status it prints the SHA-256 of those bytes in hex, the
digest the DID envelope must carry (did_envelope_check.py verifies the
envelope itself). For settle it verifies the bare signature over the digest
with the `cryptography` package and prints "ok", or the fault with status 1.
"""
import hashlib
import json
import struct
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey


def lp(b):
    return struct.pack(">I", len(b)) + b


def u128(n):
    return int(n).to_bytes(16, "big")


def registration_bytes(p):
    wallet = p["app_wallet"]
    if wallet.startswith("0x"):
        wallet = wallet[2:]
    wallet = bytes.fromhex(wallet).ljust(32, b"\0")
    out = b"velkor-app-registration" + lp(p["app_id"].encode()) + lp(p["developer_did"].encode()) + lp(wallet)
    out += struct.pack(">I", len(p["signing_pubkeys"]))
    for k in p["signing_pubkeys"]:
        out += lp(k["key_id"].encode()) + lp(bytes.fromhex(k["public_key"]))
        limit = k["daily_limit_vlkr"]
        out += b"\0" if limit is None else b"\1" + u128(limit)
    out += struct.pack(">I", p["margin_bps"]) + u128(p["min_balance"]) + (b"\1" if p["active"] else b"\0")
    return out


def status_bytes(p):
    return b"velkor-app-status" + lp(p["app_id"].encode()) + (b"\1" if p["active"] else b"\0")


def settlement_digest(p):
    b = b"velkor-settlement-authorization" + lp(p["app_id"].encode()) + struct.pack(">Q", p["chain_id"])
    b += lp(p["payer_did"].encode()) + u128(p["amount_vlkr"]) + lp(p["external_ref"].encode())
    b += bytes.fromhex(p["nonce"]) + struct.pack(">Q", p["expiry"]) + lp(p["key_id"].encode())
    return hashlib.sha256(b).digest()


def main():
    job = json.load(sys.stdin)
    p = job["params"]
    if job["kind"] == "register":
        print(hashlib.sha256(registration_bytes(p)).hexdigest())
    elif job["kind"] == "status":
        print(hashlib.sha256(status_bytes(p)).hexdigest())
    else:
        try:
            Ed25519PublicKey.from_public_bytes(bytes.fromhex(job["pub"])).verify(
                bytes.fromhex(p["signature"]), settlement_digest(p))
        except InvalidSignature:
            print("signature does not verify")
            return 1
        print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
