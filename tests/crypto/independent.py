#!/usr/bin/env python3
"""Independent checks of velkor's cryptography with python `cryptography`.

Reads one JSON job on standard input and writes one JSON answer on standard
output. A missing module makes the script fail (exit status 1), and the
calling test fails with it.
"""
import hashlib
import json
import os
import sys

from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, x25519
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature, encode_dss_signature
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

h = bytes.fromhex
SECP256K1_N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
P256_N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551


def ed25519_cases(req):
    out = []
    for c in req["cases"]:
        key = ed25519.Ed25519PrivateKey.from_private_bytes(h(c["seed"]))
        pub = key.public_key()
        msg = h(c["msg"])
        ok = True
        try:
            pub.verify(h(c["sig"]), msg)
        except InvalidSignature:
            ok = False
        out.append({
            "pub": pub.public_bytes_raw().hex(),
            "sig": key.sign(msg).hex(),
            "cpp_sig_verifies": ok,
        })
    return out


def aes_gcm(req):
    key = h(req["key"])
    blob = h(req["blob"])
    plain = AESGCM(key).decrypt(blob[:12], blob[12:], None)
    nonce = os.urandom(12)
    ours = nonce + AESGCM(key).encrypt(nonce, h(req["plain_for_cpp"]), None)
    return {"plain": plain.hex(), "blob": ours.hex()}


def wrap_key(z, sender_pub, recipient_pub, label):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=sender_pub + recipient_pub, info=label).derive(z)


def envelope(req):
    label = req["label"].encode()
    # Open the envelope the C++ side sealed.
    secret = x25519.X25519PrivateKey.from_private_bytes(h(req["recipient_secret"]))
    rpub = secret.public_key().public_bytes_raw()
    env = req["envelope"]
    spub = bytes(env["sender_public_key"])
    w = wrap_key(secret.exchange(x25519.X25519PublicKey.from_public_bytes(spub)), spub, rpub, label)
    ek = bytes(env["encrypted_key"])
    k = AESGCM(w).decrypt(ek[:12], ek[12:], None)
    ed = bytes(env["encrypted_data"])
    payload = AESGCM(k).decrypt(ed[:12], ed[12:], None)
    # Seal one for the C++ side to open, with python's own X25519.
    eph = x25519.X25519PrivateKey.generate()
    epub = eph.public_key().public_bytes_raw()
    w2 = wrap_key(eph.exchange(secret.public_key()), epub, rpub, label)
    k2 = os.urandom(32)
    n1, n2 = os.urandom(12), os.urandom(12)
    sealed = {
        "encrypted_key": list(n1 + AESGCM(w2).encrypt(n1, k2, None)),
        "encrypted_data": list(n2 + AESGCM(k2).encrypt(n2, h(req["payload_for_cpp"]), None)),
        "sender_public_key": list(epub),
    }
    return {"payload": payload.hex(), "recipient_public": rpub.hex(), "sealed": sealed}


def raw_point(pub, size=32):
    nums = pub.public_numbers()
    return nums.x.to_bytes(size, "big") + nums.y.to_bytes(size, "big")


def secp256k1(req):
    key = ec.generate_private_key(ec.SECP256K1())
    msg = h(req["msg"])
    r, s = decode_dss_signature(key.sign(msg, ec.ECDSA(hashes.SHA256())))
    low = min(s, SECP256K1_N - s)
    pub = key.public_key()
    return {
        "uncompressed": pub.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint).hex(),
        "compressed": pub.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.CompressedPoint).hex(),
        "low_s": (r.to_bytes(32, "big") + low.to_bytes(32, "big")).hex(),
        "high_s": (r.to_bytes(32, "big") + (SECP256K1_N - low).to_bytes(32, "big")).hex(),
    }


def webauthn(req):
    """Assertions as an authenticator and a browser would make them."""
    key = ec.generate_private_key(ec.SECP256R1())
    out = {"public_key": raw_point(key.public_key()).hex(), "assertions": {}}
    for name, spec in req["assertions"].items():
        cdj = json.dumps({"type": spec["type"], "challenge": spec["challenge"], "origin": spec["origin"],
                          "crossOrigin": False}, separators=(",", ":")).encode()
        auth = hashlib.sha256(spec["rp_id"].encode()).digest() + bytes([spec["flags"]]) + (7).to_bytes(4, "big")
        der = key.sign(auth + hashlib.sha256(cdj).digest(), ec.ECDSA(hashes.SHA256()))
        r, s = decode_dss_signature(der)
        out["assertions"][name] = {
            "authenticator_data": auth.hex(),
            "client_data_json": cdj.hex(),
            "signature_der": der.hex(),
            "r": r.to_bytes(32, "big").hex(),
            "s": s.to_bytes(32, "big").hex(),
            "s_twin": (P256_N - s).to_bytes(32, "big").hex(),
            "der_twin": encode_dss_signature(r, P256_N - s).hex(),
        }
    return out


OPS = {"ed25519": ed25519_cases, "aes_gcm": aes_gcm, "envelope": envelope, "secp256k1": secp256k1,
       "webauthn": webauthn}

if __name__ == "__main__":
    request = json.load(sys.stdin)
    json.dump(OPS[request["op"]](request), sys.stdout)
