#!/usr/bin/env python3
"""Independent checks of what `validator` sends and prints.

Input (standard input, JSON):
  {"mode": "register-tx", "body": PATH}
      PATH holds the raw JSON-RPC request of a self-custody registration.
      The transaction digest is recomputed from the request's own members
      and both signatures are verified with python's cryptography. Prints
      {"from", "chain_id", "nonce", "digest"}.
  {"mode": "keys", "toml": PATH, "public_key": HEX, "pq_public_key": HEX,
   "bls_public_key": HEX, "stake": N}
      PATH holds the genesis entry `validator keys` printed; it is read with
      tomllib and compared with the keys. Prints {}.
Any failed check goes to standard error with exit status 1.
"""
import hashlib
import json
import struct
import sys
import tomllib

from wallet_check import verify_both


def register_digest(p: dict) -> bytes:
    sender = bytes.fromhex(p["from"][2:])
    assert p["from"].startswith("0x") and len(sender) == 32
    assert p["to"] == "0x" + "0" * 64, p["to"]
    kind = p["tx_type"]["RegisterValidator"]
    assert list(kind) == ["consensus_pubkey", "pq_pubkey", "bls_pubkey", "withdrawal_address", "self_stake",
                          "metadata_uri"], list(kind)
    # The signed text writes every amount as a plain number, whatever its size.
    signed_kind = dict(kind)
    signed_kind["self_stake"] = int(kind["self_stake"])
    tx_type = json.dumps({"RegisterValidator": signed_kind}, separators=(",", ":"), ensure_ascii=False).encode()
    pq = bytes.fromhex(p["pq_public_key"])
    data = (struct.pack("<Q", p["chain_id"]) + sender + bytes(32) + struct.pack("<Q", p["nonce"]) +
            struct.pack("<Q", p["gas_limit"]) + struct.pack("<Q", p["gas_price"]) +
            struct.pack("<q", p["timestamp"]) + tx_type + struct.pack("<I", len(pq)) + pq)
    return hashlib.sha256(data).digest()


def check_register(spec: dict) -> dict:
    with open(spec["body"]) as f:
        body = json.load(f)
    assert body["method"] == "eth_sendRawTransaction", body["method"]
    p = body["params"]
    assert isinstance(p, dict), "params must be the signed object itself"
    assert list(p) == ["from", "to", "value", "gas_limit", "gas_price", "nonce", "chain_id", "timestamp", "tx_type",
                       "public_key", "signature", "pq_public_key", "pq_signature"], list(p)
    assert p["value"] == "0" and p["gas_limit"] == 200000 and p["gas_price"] == 5000000000, p
    assert p["from"] == "0x" + p["public_key"]
    digest = register_digest(p)
    verify_both(p, digest)
    return {"from": p["from"], "chain_id": p["chain_id"], "nonce": p["nonce"], "digest": digest.hex()}


def check_keys(spec: dict) -> dict:
    with open(spec["toml"], "rb") as f:
        doc = tomllib.load(f)
    assert list(doc) == ["validators"], list(doc)
    entries = doc["validators"]
    assert len(entries) == 1, entries
    entry = entries[0]
    assert list(entry) == ["public_key", "pq_public_key", "bls_public_key", "stake"], list(entry)
    for key in ("public_key", "pq_public_key", "bls_public_key"):
        assert entry[key].lower().removeprefix("0x") == spec[key].lower(), key
    assert type(entry["stake"]) is int and entry["stake"] == spec["stake"], entry["stake"]
    return {}


def main() -> None:
    spec = json.load(sys.stdin)
    try:
        out = check_register(spec) if spec["mode"] == "register-tx" else check_keys(spec)
    except Exception as e:  # noqa: BLE001 - every failure is a failed check
        print(f"check failed: {e!r}", file=sys.stderr)
        sys.exit(1)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
