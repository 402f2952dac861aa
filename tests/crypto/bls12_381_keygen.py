"""The BLS KeyGen procedure (HKDF-SHA256 variant with the salt hashed before
every attempt) written from its definition with python cryptography's HKDF,
to check our C++ derivation against.

Reads from standard input {"cases": [{"ikm": hex, "key_info": hex}]} and prints
{"secrets": [hex of the 32-byte big-endian secret scalar]}.
"""
import hashlib
import json
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

R = 0x73EDA753299D7D483339D80809A1D80553BDA402FFFE5BFEFFFFFFFF00000001
L = 48


def keygen(ikm: bytes, key_info: bytes) -> int:
    salt = b"BLS-SIG-KEYGEN-SALT-"
    sk = 0
    while sk == 0:
        salt = hashlib.sha256(salt).digest()
        okm = HKDF(algorithm=hashes.SHA256(), length=L, salt=salt,
                   info=key_info + L.to_bytes(2, "big")).derive(ikm + b"\x00")
        sk = int.from_bytes(okm, "big") % R
    return sk


def main():
    job = json.load(sys.stdin)
    secrets = [keygen(bytes.fromhex(c["ikm"]), bytes.fromhex(c["key_info"])).to_bytes(32, "big").hex()
               for c in job["cases"]]
    json.dump({"secrets": secrets}, sys.stdout)


if __name__ == "__main__":
    main()
