#!/usr/bin/env python3
"""Independent reader/writer of sealed provider keys and share strings, used by the tests to check the C++
side against a second implementation (python3-cryptography).

  open-key MASTER_KEY_FILE SEALED       prints the plain key
  open-share SHARE [PASSPHRASE]         prints the shared provider JSON
  make-share PROVIDER_JSON PASSPHRASE   prints a share string sealed with the passphrase
"""
import base64
import hashlib
import json
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

PREFIX = "tessalycomic-provider-v1."
ROUNDS = 200000


def derive(passphrase: bytes, salt: bytes) -> bytes:
    h = hashlib.sha256(salt + passphrase).digest()
    for _ in range(ROUNDS):
        h = hashlib.sha256(h + salt + passphrase).digest()
    return h


def b64d(text: str) -> bytes:
    return base64.b64decode(text, validate=True)


def open_key(master_file: str, sealed: str) -> str:
    with open(master_file, "rb") as f:
        key = f.read()
    raw = b64d(sealed)
    return AESGCM(key).decrypt(raw[:12], raw[12:], None).decode("utf-8")


def open_share(share: str, passphrase: str | None) -> str:
    share = share.strip()
    assert share.startswith(PREFIX)
    env = json.loads(b64d(share[len(PREFIX):]))
    assert env["format"] == "tessalycomic-provider"
    if env["enc"] == "none":
        data = b64d(env["data"])
    else:
        key = derive(passphrase.encode("utf-8"), b64d(env.get("salt", "")))
        data = AESGCM(key).decrypt(b64d(env["nonce"]), b64d(env["data"]), None)
    return data.decode("utf-8")


def make_share(provider_json: str, passphrase: str) -> str:
    salt = os.urandom(16)
    nonce = os.urandom(12)
    sealed = AESGCM(derive(passphrase.encode("utf-8"), salt)).encrypt(nonce, provider_json.encode("utf-8"), None)
    env = {
        "format": "tessalycomic-provider",
        "version": 1,
        "enc": "pw-aes-gcm",
        "salt": base64.b64encode(salt).decode(),
        "nonce": base64.b64encode(nonce).decode(),
        "data": base64.b64encode(sealed).decode(),
    }
    text = json.dumps(env, separators=(",", ":"))
    return PREFIX + base64.b64encode(text.encode()).decode()


def main() -> None:
    cmd = sys.argv[1]
    if cmd == "open-key":
        out = open_key(sys.argv[2], sys.argv[3])
    elif cmd == "open-share":
        out = open_share(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
    elif cmd == "make-share":
        out = make_share(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit(f"unknown command {cmd}")
    sys.stdout.write(out)


if __name__ == "__main__":
    main()
