#!/usr/bin/env bash
# Share strings built to crash or stall the reader, through tz-dev script: settings nested 70,000 deep, a
# 128 KiB salt and a 1 MB passphrase each get their refusal, and the run goes on to the next call.
set -euo pipefail
tzdev=$1
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

python3 - "$T/script.txt" <<'PY'
import base64, json, sys

def share(envelope):
    return "tessalycomic-provider-v1." + base64.b64encode(json.dumps(envelope).encode()).decode()

def b64(data):
    return base64.b64encode(data).decode()

deep = "[" * 70000 + "]" * 70000
content = json.dumps({"name": "N", "endpoint": "https://e", "model": "m", "kind": "chat", "extra": deep})
deep_share = share({"format": "tessalycomic-provider", "version": 1, "enc": "none", "data": b64(content.encode())})
sealed = {"format": "tessalycomic-provider", "version": 1, "enc": "pw-aes-gcm", "salt": b64(b"s" * 16),
          "nonce": b64(b"n" * 12), "data": b64(b"c" * 40)}
salty = dict(sealed, salt=b64(b"s" * 128 * 1024))
with open(sys.argv[1], "w") as out:
    args = {"share": deep_share, "name": "", "endpoint": "", "model": "", "protocol": ""}
    out.write("import_provider_share " + json.dumps(args) + "\n")
    out.write("import_provider_config " + json.dumps({"share": share(salty), "passphrase": "pw"}) + "\n")
    out.write("import_provider_config " + json.dumps({"share": share(sealed), "passphrase": "p" * 1000000}) + "\n")
    out.write("list_providers {}\n")
PY

set +e
out=$("$tzdev" script "$T/script.txt" 2>"$T/stderr"); rc=$?
set -e
expected='{"call":"import_provider_share","ok":false,"error":{"code":"INVALID_INPUT","message":"参数无效: 分享内容解析失败"}}
{"call":"import_provider_config","ok":false,"error":{"code":"INVALID_INPUT","message":"参数无效: 分享串损坏（salt 解码失败）"}}
{"call":"import_provider_config","ok":false,"error":{"code":"INVALID_INPUT","message":"参数无效: 分享口令过长（最多 4096 字节）"}}
{"call":"list_providers","ok":true,"data":[]}'
check "refusals, then the next call" "$expected" "$out"
check "exit status" 0 "$rc"

if [ "$fails" -eq 0 ]; then echo "hostile_shares: all checks passed"; else exit 1; fi
