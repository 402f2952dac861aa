"""Independent check of a root shared by `node own share`: opens the sealed
envelope with an X25519 key held here (HKDF-SHA256 wrapping key, two
AES-256-GCM layers), then derives the sub-identity's Ed25519 key from the
root and prints it, for comparison with `node own pubkey`.

usage: own_check.py sha256 <text>
       own_check.py keygen
       own_check.py open <secret hex> <sealed hex> <subject> <scope>
"""
import json
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ed25519, x25519
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

WRAP_LABEL = b"velkor-envelope-x25519-wrap-key"
SUB_IDENTITY_LABEL = "velkor/sub-identity/v1"


def hkdf(key, salt, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(key)


def open_sealed(secret, sealed_hex):
    text = bytes.fromhex(sealed_hex.strip()).decode()
    envelope = json.loads(text)
    assert list(envelope) == ["encrypted_key", "encrypted_data", "sender_public_key"], list(envelope)
    assert text == json.dumps(envelope, separators=(",", ":")), "not compact JSON"
    private = x25519.X25519PrivateKey.from_private_bytes(secret)
    public = private.public_key().public_bytes_raw()
    sender = bytes(envelope["sender_public_key"])
    shared = private.exchange(x25519.X25519PublicKey.from_public_bytes(sender))
    wrap = hkdf(shared, sender + public, WRAP_LABEL)
    ek = bytes(envelope["encrypted_key"])
    content_key = AESGCM(wrap).decrypt(ek[:12], ek[12:], None)
    ed = bytes(envelope["encrypted_data"])
    return AESGCM(content_key).decrypt(ed[:12], ed[12:], None)


def sub_identity_public(root, subject, scope):
    info = f"{SUB_IDENTITY_LABEL}/{len(subject.encode())}:{subject}/{len(scope.encode())}:{scope}"
    seed = hkdf(root, SUB_IDENTITY_LABEL.encode(), info.encode())
    return ed25519.Ed25519PrivateKey.from_private_bytes(seed).public_key().public_bytes_raw()


if sys.argv[1] == "sha256":
    import hashlib
    print(hashlib.sha256(sys.argv[2].encode()).hexdigest())
elif sys.argv[1] == "keygen":
    k = x25519.X25519PrivateKey.generate()
    print(k.private_bytes_raw().hex(), k.public_key().public_bytes_raw().hex())
else:
    _, _, secret, sealed, subject, scope = sys.argv
    root = open_sealed(bytes.fromhex(secret), sealed)
    assert len(root) == 32, len(root)
    print(sub_identity_public(root, subject, scope).hex())
