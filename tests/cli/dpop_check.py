"""Verifies DPoP proofs with joserfc, independently of the program.

Reads JSON on standard input: {"proofs": [text...], "token": text or null,
"method": text, "htu": text} and checks each proof: a compact JWS whose
header is typ "dpop+jwt", alg "EdDSA" and an Ed25519 OKP "jwk" that verifies
the signature; whose claims carry that htm and htu, an integer iat, a jti that
is a version-4 UUID in lower-case hyphenated form, and ath = base64url
(SHA-256 of the token) exactly when a token is given. Prints JSON with the
JWK thumbprint (RFC 7638, computed by joserfc) and the claims.
"""
import base64
import hashlib
import json
import re
import sys
import uuid

from joserfc import jws
from joserfc.jwk import OKPKey

job = json.load(sys.stdin)
results = []
for proof in job["proofs"]:
    assert proof.count(".") == 2 and "=" not in proof, proof
    header_b64 = proof.split(".")[0]
    header = json.loads(base64.urlsafe_b64decode(header_b64 + "=" * (-len(header_b64) % 4)))
    assert list(header) == ["typ", "alg", "jwk"], header
    assert header["typ"] == "dpop+jwt" and header["alg"] == "EdDSA", header
    assert list(header["jwk"]) == ["crv", "kty", "x"], header
    key = OKPKey.import_key(header["jwk"])
    assert key.as_dict()["crv"] == "Ed25519"
    obj = jws.deserialize_compact(proof, key, algorithms=["EdDSA"])
    claims = json.loads(obj.payload)
    expected_keys = ["htm", "htu", "iat", "jti"] + (["ath"] if job["token"] else [])
    assert list(claims) == expected_keys, claims
    assert claims["htm"] == job["method"], claims
    assert claims["htu"] == job["htu"], claims
    assert isinstance(claims["iat"], int) and claims["iat"] > 1_600_000_000, claims
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", claims["jti"]), claims
    assert uuid.UUID(claims["jti"]).version == 4
    if job["token"]:
        ath = base64.urlsafe_b64encode(hashlib.sha256(job["token"].encode()).digest()).rstrip(b"=").decode()
        assert claims["ath"] == ath, claims
    results.append({"thumbprint": key.thumbprint(), "claims": claims, "x": header["jwk"]["x"]})
print(json.dumps(results))
