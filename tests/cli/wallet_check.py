#!/usr/bin/env python3
"""Independent checks of the self-custody wallet, with code we did not write:
libargon2 (through ctypes) for the key derivation and python `cryptography`
for AES-256-GCM, Ed25519 and ML-DSA-65.

  wallet_check.py keystore FILE PASSWORD
      Opens the key file: Argon2id (64 MiB, 3 passes, 4 lanes, v0x13) over
      the password and the stored salt, AES-256-GCM on both sealed seeds,
      then derives both public keys from the seeds and compares them with the
      stored ones. Prints {"address": ..., "ed25519_seed": hex, "ml_dsa_seed": hex}.

  wallet_check.py signed-tx BODY_FILE
      BODY_FILE holds the JSON-RPC request of eth_sendRawTransaction. Rebuilds
      the transaction digest from the request's members, verifies both
      signatures over it and prints {"digest": hex}.

Any failed check raises, which ends the script with a non-zero status.
"""
import ctypes
import hashlib
import json
import struct
import sys

from cryptography.hazmat.primitives.asymmetric import ed25519, mldsa
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def argon2id(password: bytes, salt: bytes) -> bytes:
    lib = ctypes.CDLL("libargon2.so.1")
    out = ctypes.create_string_buffer(32)
    fn = lib.argon2id_hash_raw
    fn.argtypes = [ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_size_t,
                   ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t]
    fn.restype = ctypes.c_int
    rc = fn(3, 65536, 4, password, len(password), salt, len(salt), out, 32)
    if rc != 0:
        raise RuntimeError(f"argon2id_hash_raw failed: {rc}")
    return out.raw


def check_keystore(path: str, password: str) -> dict:
    with open(path, "rb") as f:
        raw = f.read()
    doc = json.loads(raw)
    names = ["salt", "encrypted_ed25519_seed", "encrypted_ml_dsa_seed", "ed25519_public_key",
             "ml_dsa_verifying_key"]
    assert list(doc.keys()) == names, list(doc.keys())
    v = {k: bytes(doc[k]) for k in names}
    assert len(v["salt"]) == 32 and len(v["encrypted_ed25519_seed"]) == 60
    assert len(v["encrypted_ml_dsa_seed"]) == 60 and len(v["ed25519_public_key"]) == 32
    assert len(v["ml_dsa_verifying_key"]) == 1952
    # The file form: every number on a line of its own, no line feed at the end.
    assert raw.startswith(b'{\n  "salt": [\n    ') and raw.endswith(b"\n  ]\n}"), raw[-20:]

    key = argon2id(password.encode("utf-8"), v["salt"])
    aes = AESGCM(key)

    def open_blob(blob):
        return aes.decrypt(blob[:12], blob[12:], None)

    ed_seed = open_blob(v["encrypted_ed25519_seed"])
    ml_seed = open_blob(v["encrypted_ml_dsa_seed"])
    ed_pub = ed25519.Ed25519PrivateKey.from_private_bytes(ed_seed).public_key().public_bytes_raw()
    ml_pub = mldsa.MLDSA65PrivateKey.from_seed_bytes(ml_seed).public_key().public_bytes_raw()
    assert ed_pub == v["ed25519_public_key"], "stored Ed25519 public key is not the seed's"
    assert ml_pub == v["ml_dsa_verifying_key"], "stored ML-DSA-65 verifying key is not the seed's"
    return {"address": "0x" + ed_pub.hex(), "ed25519_seed": ed_seed.hex(), "ml_dsa_seed": ml_seed.hex()}


def transfer_digest(p: dict) -> bytes:
    sender = bytes.fromhex(p["from"][2:])
    assert p["from"].startswith("0x") and len(sender) == 32
    to_text = p["to"][2:] if p["to"].startswith("0x") and len(p["to"]) > 1 else p["to"]
    recipient = bytes.fromhex(to_text).ljust(32, b"\0")
    tx_type = json.dumps({"Transfer": {"amount": int(p["value"])}}, separators=(",", ":")).encode()
    pq = bytes.fromhex(p["pq_public_key"])
    data = (struct.pack("<Q", p["chain_id"]) + sender + recipient + struct.pack("<Q", p["nonce"]) +
            struct.pack("<Q", p["gas_limit"]) + struct.pack("<Q", p["gas_price"]) +
            struct.pack("<q", p["timestamp"]) + tx_type + struct.pack("<I", len(pq)) + pq)
    return hashlib.sha256(data).digest()


def verify_both(p: dict, digest: bytes) -> None:
    """Both signatures of a signed transaction object over `digest`."""
    ed25519.Ed25519PublicKey.from_public_bytes(bytes.fromhex(p["public_key"])).verify(
        bytes.fromhex(p["signature"]), digest)
    pq_sig = bytes.fromhex(p["pq_signature"])
    assert len(pq_sig) == 3309
    mldsa.MLDSA65PublicKey.from_public_bytes(bytes.fromhex(p["pq_public_key"])).verify(pq_sig, digest)


def check_signed_tx(body_path: str) -> dict:
    with open(body_path) as f:
        body = json.load(f)
    assert body["method"] == "eth_sendRawTransaction", body["method"]
    p = body["params"]
    assert isinstance(p, dict), "params must be the signed object itself"
    assert list(p.keys()) == ["from", "to", "value", "gas_limit", "gas_price", "nonce", "chain_id", "timestamp",
                              "public_key", "signature", "pq_public_key", "pq_signature"], list(p.keys())
    assert p["from"] == "0x" + p["public_key"]
    digest = transfer_digest(p)
    verify_both(p, digest)
    return {"digest": digest.hex()}


def main() -> None:
    mode = sys.argv[1]
    if mode == "keystore":
        out = check_keystore(sys.argv[2], sys.argv[3])
    elif mode == "signed-tx":
        out = check_signed_tx(sys.argv[2])
    else:
        raise SystemExit(f"unknown mode {mode}")
    print(json.dumps(out))


if __name__ == "__main__":
    main()
