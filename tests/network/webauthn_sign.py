"""Makes a WebAuthn assertion (what a passkey returns) with `cryptography`.

Reads JSON on standard input: {"private": hex P-256 scalar, "challenge": text,
"rp_id": text, "origin": text, "flags": int}. Prints JSON with the public key
as x || y and, when a challenge is given, the authenticator data, the client
data JSON and the DER signature; all in hex.
"""
import hashlib
import json
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec

job = json.load(sys.stdin)
key = ec.derive_private_key(int(job["private"], 16), ec.SECP256R1())
numbers = key.public_key().public_numbers()
out = {"xy": (numbers.x.to_bytes(32, "big") + numbers.y.to_bytes(32, "big")).hex()}
if "challenge" in job:
    auth_data = hashlib.sha256(job["rp_id"].encode()).digest() + bytes([job["flags"]]) + (7).to_bytes(4, "big")
    client_data = json.dumps({"type": "webauthn.get", "challenge": job["challenge"], "origin": job["origin"],
                              "crossOrigin": False}, separators=(",", ":")).encode()
    signature = key.sign(auth_data + hashlib.sha256(client_data).digest(), ec.ECDSA(hashes.SHA256()))
    out.update(authenticator_data=auth_data.hex(), client_data_json=client_data.hex(), signature=signature.hex())
print(json.dumps(out))
