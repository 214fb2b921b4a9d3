#!/usr/bin/env bash
# Covers drawn through the whole program: tz-dev against the fake-provider program, its request log read
# back over HTTP; a task that never ends is asked exactly 100 times with TZ_DEV_PAUSE_MS shortening the waits.
set -euo pipefail
tzdev=$1
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

# A JPEG-looking file of 3,000 bytes, under an upper-case extension.
python3 -c 'import sys; sys.stdout.buffer.write(b"\xff\xd8\xff\xe0" + bytes(i % 251 for i in range(2996)))' > "$T/served.JPEG"
start_fake "$tzdev" --image "$T/served.JPEG"
base=$fake_base

# Not exec: the fake and the temporary folder are cleaned up when the checks end.
PYTHONPATH="$(dirname "$0")/lib" python3 - "$tzdev" "$base" "$T" <<'PY'
import json, os, re, subprocess, sys, urllib.request
tzdev, base, tmp = sys.argv[1:4]
data = os.path.join(tmp, "com.tessaly.zoriv")
from tzcli import Cli
c = Cli(tzdev, base, tmp)
check, invoke, fake = c.check, c.reply, c.fake

served = open(os.path.join(tmp, "served.JPEG"), "rb").read()
work = invoke("create_project", {"input": {"title": "夜航", "genre": "悬疑"}})["data"]
invoke("create_provider", {"input": {"name": "图", "endpoint": base + "/v1/", "model": "m", "kind": "image",
                                     "enabled": True, "is_default": True, "api_key": "sk-cli-0001"}})
r = invoke("generate_project_cover", {"projectId": work})
rel = r.get("data", "")
check("openai cover path", True, re.fullmatch(rf"project_covers/{work}_\d{{14}}\.png", rel) is not None)
check("openai cover bytes", served, open(os.path.join(data, rel), "rb").read() if rel else b"")
log = fake("/__fake/requests")
check("openai call", ("POST", "/v1/images/generations"), (log[0]["method"], log[0]["path"]))
headers = {k.lower(): v for k, v in log[0]["headers"]}
check("bearer", "Bearer sk-cli-0001", headers.get("authorization"))
body = json.loads(log[0]["body"])
check("body keys", ["model", "prompt", "image_size", "batch_size"], list(body))
check("prompt", "竖版小说书籍封面插画，悬疑题材，作品《夜航》，氛围契合、构图精美、高质量插画，画面不含任何文字", body["prompt"])
check("cover_path", rel, invoke("get_project", {"id": work})["data"]["cover_path"])

fake("/__fake/reset", b"{}")
invoke("create_provider", {"input": {"name": "百炼", "endpoint": base + "/DashScope/api/v1", "model": "wanx",
                                     "kind": "image", "enabled": True, "is_default": True, "api_key": "sk-cli-0002"}})
r = invoke("generate_project_cover", {"projectId": work, "prompt": "fake:taskid=a/b?c"})
dash_rel = r.get("data", "")
check("dashscope cover", True, re.fullmatch(rf"project_covers/{work}_\d{{14}}\.jpg", dash_rel) is not None)
log = fake("/__fake/requests")
check("status path", "/DashScope/api/v1/tasks/a%2Fb%3Fc", log[1]["path"])
check("download without key", [], [v for k, v in log[2]["headers"] if k.lower() == "authorization"])

fake("/__fake/reset", b"{}")
r = invoke("generate_project_cover", {"projectId": work, "prompt": "fake:polls=100000"}, {"TZ_DEV_PAUSE_MS": "1"})
check("timeout text", {"code": "INTERNAL", "message": "文生图任务超时（>300s 未完成）"}, r.get("error"))
check("100 queries", 100, sum(1 for q in fake("/__fake/requests") if q["method"] == "GET"))
check("cover kept", dash_rel, invoke("get_project", {"id": work})["data"]["cover_path"])

bad = subprocess.run([tzdev, "invoke", "list_projects", "{}"], capture_output=True, text=True,
                     env={**os.environ, "TZ_DEV_PAUSE_MS": "soon"})
check("bad pause", 2, bad.returncode)
sys.exit(1 if c.fails else 0)
PY
