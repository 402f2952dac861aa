#!/usr/bin/env python3
"""Reads a local network's genesis.toml with Python's own TOML reader and
checks it line by line against the layout the node expects.

Input (standard input, JSON):
  {"genesis": PATH, "public_key": HEX, "pq_public_key": HEX,
   "bls_public_key": HEX, "peer_id": TEXT, "stake": N, "chain_id": N or null}

Prints {"chain_id": N} when every check passes; otherwise the first failed
check on standard error and exit status 1.
"""
import json
import sys
import tomllib


def fail(message: str) -> None:
    print(message, file=sys.stderr)
    sys.exit(1)


def check(cond: bool, message: str) -> None:
    if not cond:
        fail(message)


def main() -> None:
    spec = json.load(sys.stdin)
    raw = open(spec["genesis"], "rb").read()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        fail(f"genesis is not UTF-8: {e}")
    doc = tomllib.loads(text)

    pk, pq, bls = spec["public_key"], spec["pq_public_key"], spec["bls_public_key"]
    check(len(pk) == 64 and len(pq) == 1952 * 2 and len(bls) == 48 * 2, "unexpected key lengths from the TPM")
    check(list(doc) == ["version", "chain_id", "timestamp", "validators", "accounts", "faucet"],
          f"top-level keys: {list(doc)}")

    def is_int(v):
        return type(v) is int

    check(is_int(doc["version"]) and doc["version"] == 1, f"version: {doc['version']!r}")
    check(is_int(doc["timestamp"]) and doc["timestamp"] == 0, f"timestamp: {doc['timestamp']!r}")
    chain_id = doc["chain_id"]
    check(is_int(chain_id), f"chain_id: {chain_id!r}")
    if spec.get("chain_id") is not None:
        check(chain_id == spec["chain_id"], f"chain_id {chain_id} != {spec['chain_id']}")
    else:
        check(10000 <= chain_id <= 99999, f"drawn chain_id out of range: {chain_id}")

    validators = doc["validators"]
    check(isinstance(validators, list) and len(validators) == 1, f"validators: {validators!r}")
    v = validators[0]
    check(list(v) == ["public_key", "pq_public_key", "bls_public_key", "stake"], f"validator keys: {list(v)}")
    check(v["public_key"] == "0x" + pk, "public_key differs from the TPM's Ed25519 validator key")
    check(v["pq_public_key"] == "0x" + pq, "pq_public_key differs from the TPM's ML-DSA-65 validator key")
    check(v["bls_public_key"] == "0x" + bls, "bls_public_key differs from the TPM's BLS12-381 validator key")
    check(is_int(v["stake"]) and v["stake"] == spec["stake"], f"stake: {v['stake']!r}")

    accounts = doc["accounts"]
    check(accounts == [{"address": pk, "balance": 1000000}], f"accounts: {accounts!r}")
    check(type(accounts[0]["balance"]) is int, "balance is not an integer")

    faucet = doc["faucet"]
    check(faucet == {"address": "0" * 58 + "ffffff", "amount_per_request": 2000, "cooldown_seconds": 86400,
                     "enabled": True}, f"faucet: {faucet!r}")
    check(faucet["enabled"] is True, "enabled is not a boolean")

    expected_lines = [
        "version = 1",
        f"chain_id = {chain_id}",
        "timestamp = 0",
        "",
        f"# founding validator (peer_id={spec['peer_id']})",
        "[[validators]]",
        f'public_key = "0x{pk}"',
        f'pq_public_key = "0x{pq}"',
        f'bls_public_key = "0x{bls}"',
        f"stake = {spec['stake']}",
        "",
        "[[accounts]]",
        f'address = "{pk}"',
        "balance = 1000000",
        "",
        "[faucet]",
        'address = "0000000000000000000000000000000000000000000000000000000000ffffff"',
        "amount_per_request = 2000",
        "cooldown_seconds = 86400",
        "enabled = true",
    ]
    check(text == "\n".join(expected_lines) + "\n", "genesis text differs from the expected lines:\n" + text)
    print(json.dumps({"chain_id": chain_id}))


main()
