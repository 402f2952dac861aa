"""Independent ML-DSA-65 checks with python cryptography (OpenSSL).

Reads from standard input a JSON job naming seeds, messages and our
signatures; prints for each seed the verifying key derived here, whether
each of our signatures verifies here (with the empty context, and with a
non-empty one, which must fail), and fresh signatures made here (empty
context and a non-empty context) for the C++ side to verify.
"""
import json
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric import mldsa

OTHER_CONTEXT = b"another context"


def verifies(public_key, signature, message, context=None):
    try:
        if context is None:
            public_key.verify(signature, message)
        else:
            public_key.verify(signature, message, context)
        return True
    except InvalidSignature:
        return False


def main():
    job = json.load(sys.stdin)
    answer = []
    for case in job["cases"]:
        private_key = mldsa.MLDSA65PrivateKey.from_seed_bytes(bytes.fromhex(case["seed"]))
        public_key = private_key.public_key()
        messages = [bytes.fromhex(m) for m in case["messages"]]
        signatures = [bytes.fromhex(s) for s in case["signatures"]]
        answer.append({
            "public_key": public_key.public_bytes_raw().hex(),
            "ours_verify": [verifies(public_key, s, m) for s, m in zip(signatures, messages)],
            "ours_verify_other_context": [
                verifies(public_key, s, m, OTHER_CONTEXT) for s, m in zip(signatures, messages)
            ],
            "theirs": [private_key.sign(m).hex() for m in messages],
            "theirs_other_context": [private_key.sign(m, OTHER_CONTEXT).hex() for m in messages],
        })
    json.dump({"cases": answer}, sys.stdout)


if __name__ == "__main__":
    main()
