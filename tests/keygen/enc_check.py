"""Opens an encrypted-at-rest key file independently of the program.

Argon2id comes from the system's libargon2 (through ctypes: version 0x13,
64 MiB, 3 passes, 4 lanes, 32 bytes); AES-256-GCM from `cryptography`.
Reads JSON on standard input: {"file": hex of the whole file, "password": text}
and prints the plaintext in hex.
"""
import ctypes
import ctypes.util
import json
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

job = json.load(sys.stdin)
blob = bytes.fromhex(job["file"])
password = job["password"].encode()
salt, nonce, sealed = blob[:32], blob[32:44], blob[44:]

lib = ctypes.CDLL(ctypes.util.find_library("argon2") or "libargon2.so.1")
lib.argon2id_hash_raw.argtypes = [ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_size_t,
                                  ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t]
key = ctypes.create_string_buffer(32)
rc = lib.argon2id_hash_raw(3, 65536, 4, password, len(password), salt, len(salt), key, 32)
if rc != 0:
    sys.exit(f"argon2id_hash_raw failed: {rc}")
print(AESGCM(key.raw).decrypt(nonce, sealed, None).hex())
