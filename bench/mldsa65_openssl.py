"""Times the ML-DSA-65 operations of OpenSSL through python cryptography,
for bench/run to print beside our figures. Prints JSON: operation -> median
microseconds over several repeats.

Signing here is OpenSSL's hedged (randomised) signing over changing
messages, so like our deterministic signer over changing messages it
averages the rejection loop's iteration counts.
"""
import json
import statistics
import sys
import time

from cryptography.hazmat.primitives.asymmetric import mldsa

REPEATS = 5
BUDGET = float(sys.argv[1]) if len(sys.argv) > 1 else 0.5  # seconds per repeat


def median_us(fn):
    # Calibrate the count so that one repeat takes about BUDGET seconds.
    n = 1
    while True:
        start = time.perf_counter()
        for i in range(n):
            fn(i)
        elapsed = time.perf_counter() - start
        if elapsed > BUDGET / 4 or n > 1 << 20:
            break
        n *= 2
    n = max(1, int(n * BUDGET / max(elapsed, 1e-9)))
    samples = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        for i in range(n):
            fn(i)
        samples.append((time.perf_counter() - start) / n * 1e6)
    return statistics.median(samples)


def seed_for(i):
    return i.to_bytes(8, "little") + bytes(23) + b"\xa5"


def message_for(i):
    return i.to_bytes(8, "little") + b"\x11" * 24


def main():
    key = mldsa.MLDSA65PrivateKey.from_seed_bytes(seed_for(1))
    public = key.public_key()
    raw_public = public.public_bytes_raw()
    signature = key.sign(message_for(0))
    public.verify(signature, message_for(0))
    figures = {
        "keygen": median_us(lambda i: mldsa.MLDSA65PrivateKey.from_seed_bytes(seed_for(i)).public_key().public_bytes_raw()),
        "sign": median_us(lambda i: key.sign(message_for(i))),
        "verify": median_us(lambda i: public.verify(signature, message_for(0))),
        "verify_raw": median_us(lambda i: mldsa.MLDSA65PublicKey.from_public_bytes(raw_public).verify(signature, message_for(0))),
        "noop_call": median_us(lambda i: None),
    }
    json.dump(figures, sys.stdout)


if __name__ == "__main__":
    main()
