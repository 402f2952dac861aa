"""Independent checks of the enrolment files: rebuilds a delegation's
signed bytes from its JSON (domain label, then each field with a 4-byte
big-endian length, integers big-endian), and checks the passkey challenges
of a request, or both signature legs of a machine-signed delegation, with
Python's cryptography library.

usage: enroll_check.py request <request.json>
       enroll_check.py delegation <delegation.json>
Prints "ok" or fails with the reason.
"""
import base64
import hashlib
import json
import struct
import sys

from cryptography.hazmat.primitives.asymmetric import ed25519, mldsa

LABEL = b"velkor/node-delegation/v1"


def lp(b):
    return struct.pack(">I", len(b)) + bytes(b)


def signing_digest(node_key, scope, controllers, issued_at, not_after, signed_by):
    out = LABEL + lp(node_key) + lp(scope.encode())
    out += struct.pack(">qq", issued_at, not_after) + struct.pack(">I", len(controllers))
    for c in controllers:
        out += lp(c["did"].encode())
        k = c["kind"]
        if k["kind"] == "passkey":
            out += b"\x01" + lp(k["credential_id"]) + lp(k["passkey_pubkey_xy"])
        else:
            out += b"\x02" + lp(k["node_pubkey"]) + lp(k["pq_pubkey"])
    out += struct.pack(">Q", signed_by)
    return hashlib.sha256(out).digest()


def check_request(r):
    assert list(r) == ["node_pubkey_hex", "scope", "issued_at", "not_after", "controllers", "passkey_challenges"]
    key = bytes.fromhex(r["node_pubkey_hex"])
    assert r["node_pubkey_hex"] == key.hex() and len(key) == 32
    passkeys = [i for i, c in enumerate(r["controllers"]) if c["kind"]["kind"] == "passkey"]
    assert [c["signer"] for c in r["passkey_challenges"]] == passkeys, r["passkey_challenges"]
    for c in r["passkey_challenges"]:
        assert c["did"] == r["controllers"][c["signer"]]["did"]
        d = signing_digest(key, r["scope"], r["controllers"], r["issued_at"], r["not_after"], c["signer"])
        assert c["challenge_b64url"] == base64.urlsafe_b64encode(d).rstrip(b"=").decode(), c


def check_delegation(d):
    assert d["proof"]["proof"] == "machine"
    signer = d["controllers"][d["signed_by"]]["kind"]
    digest = signing_digest(bytes(d["node_pubkey"]), d["scope"], d["controllers"], d["issued_at"], d["not_after"],
                            d["signed_by"])
    ed25519.Ed25519PublicKey.from_public_bytes(bytes(signer["node_pubkey"])).verify(
        bytes(d["proof"]["signature"]), digest)
    mldsa.MLDSA65PublicKey.from_public_bytes(bytes(signer["pq_pubkey"])).verify(bytes(d["proof"]["pq_signature"]),
                                                                                 digest)


kind, path = sys.argv[1], sys.argv[2]
value = json.load(open(path))
(check_request if kind == "request" else check_delegation)(value)
print("ok")
