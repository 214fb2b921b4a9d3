#!/usr/bin/env bash
# The provider tests, the relay's model list and the voice pick for a draft character, through tz-dev against
# the fake-provider program: what each call sends (read back from the fake's request log) and what it answers.
set -euo pipefail
tzdev=$1
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

start_fake "$tzdev"
base=$fake_base

# Not exec: the fake and the temporary folder are cleaned up when the checks end.
PYTHONPATH="$(dirname "$0")/lib" python3 - "$tzdev" "$base" "$T" <<'PY'
import json, subprocess, sys, urllib.request
tzdev, base, tmp = sys.argv[1:4]
from tzcli import Cli
c = Cli(tzdev, base, tmp)
check, invoke, fake, requests = c.check, c.reply, c.fake, c.requests

def script(route, *replies):
    fake("/__fake/script", json.dumps({"route": route, "replies": list(replies)}).encode())

def auth(req, name="authorization"):
    return [v for k, v in req["headers"] if k.lower() == name]

def error(r):
    return (r.get("error") or {}).get("code", "") + " " + (r.get("error") or {}).get("message", "")

# ---- the voice of a draft character ----
invoke("create_provider", {"input": {"name": "配音", "endpoint": base + "/tts", "model": "Volcano-TTS",
                                     "kind": "tts", "api_key": "sk-cli-tts"}})
chat = invoke("create_provider", {"input": {"name": "聊天", "endpoint": base + "/v1", "model": "m-chat",
                                            "kind": "chat", "api_key": "sk-cli-chat"}})["data"]
script("/v1/chat/completions", {"text": "BV700_STREAMING."})
r = invoke("ai_recommend_voice_for_draft", {"request": {"name": "林夜", "role": "主角", "traits": ["冷静"]}})
check("draft voice", "BV700_streaming", r.get("data"))
sent = json.loads(requests()[-1]["body"])
check("draft parameters", (0.2, 20), (sent["temperature"], sent["max_tokens"]))
check("no taken note", False, "占用" in sent["messages"][0]["content"])
check("draft user lines", "角色名：林夜\n定位：主角\n标签：冷静", sent["messages"][1]["content"])
check("blank name", "INVALID_INPUT 参数无效: 角色名不能为空",
      error(invoke("ai_recommend_voice_for_draft", {"request": {"name": "  "}})))
r = invoke("ai_recommend_voice_for_draft", {"request": {"name": "林夜", "role": None}})
check("null role", False, r["ok"])
check("null role text", True, "invalid type: null" in json.dumps(r, ensure_ascii=False))
for p in invoke("list_providers", {})["data"]:
    if p["kind"] == "tts":
        invoke("update_provider", {"id": p["id"], "input": {"name": "配音", "endpoint": p["endpoint"],
                                                            "model": "tts-1"}})
count = len(requests())
r = invoke("ai_recommend_voice_for_draft", {"request": {"name": "林夜"}})
check("no catalogue", (True, None), (r["ok"], r.get("data")))
check("no catalogue, no request", count, len(requests()))

# ---- the relay's model list ----
fake("/__fake/reset", b"{}")
script("GET /relay/v1/models",
       {"json": {"data": [{"id": " gpt-4o "}, {"id": "cosy-TTS"}, {"id": "paraformer-asr"},
                          {"id": "x", "supported_endpoint_types": ["IMAGE-GENERATION"]}, {"id": "wan-i2v"},
                          {"id": 3}, {"id": "  "}, {"id": "flux-image"}]}},
       {"status": 401, "body": "unauthorized " + "z" * 300},
       {"status": 200, "body": "<html>not json</html>"},
       {"json": {"object": "list"}})
r = invoke("fetch_orvanta_models", {"apiKey": " sk-cli-relay ", "endpoint": base + "/relay/v1//"})
check("model lists", {"chat": ["gpt-4o"], "image": ["x", "flux-image"], "video": ["wan-i2v"], "tts": ["cosy-TTS"]},
      r.get("data"))
log = requests()
check("model list request", ("GET", "/relay/v1/models", ["Bearer sk-cli-relay"]),
      (log[0]["method"], log[0]["path"], auth(log[0])))
check("model list 401", "INTERNAL 拉取模型 HTTP 401: unauthorized " + "z" * 187 + "…",
      error(invoke("fetch_orvanta_models", {"apiKey": "k", "endpoint": base + "/relay/v1"})))
check("model list not json", True, error(invoke("fetch_orvanta_models", {"apiKey": "k", "endpoint": base + "/relay/v1"}))
      .startswith("INTERNAL 模型列表解析失败: "))
check("model list without data", {"chat": [], "image": [], "video": [], "tts": []},
      invoke("fetch_orvanta_models", {"apiKey": "k", "endpoint": base + "/relay/v1"}).get("data"))
check("model list blank key", "INVALID_INPUT 参数无效: 请先填写 API Key 再拉取模型",
      error(invoke("fetch_orvanta_models", {"apiKey": " ", "endpoint": None})))
check("model list requests", 4, len(requests()))

# ---- test_provider_config ----
fake("/__fake/reset", b"{}")
def config(endpoint, model, key, kind):
    return invoke("test_provider_config", {"endpoint": endpoint, "model": model, "apiKey": key, "kind": kind})
script("/v1/chat/completions", {"text": "p"})
r = config(base + "/v1", "m", "sk-cli-1", "chat")
check("ping answer", (True, None), (r["ok"], r.get("data")))
log = requests()
check("ping request", ("POST", "/v1/chat/completions", ["Bearer sk-cli-1"]),
      (log[0]["method"], log[0]["path"], auth(log[0])))
check("ping body", {"model": "m", "messages": [{"role": "user", "content": "ping"}], "stream": False,
                    "temperature": 0.0, "max_tokens": 1}, json.loads(log[0]["body"]))
script("GET /video/models", {"json": {"data": []}}, {"status": 401, "body": "q" * 250})
check("video probe", True, config(base + "/video", "", "  sk-cli-v  ", "video")["ok"])
log = requests()
check("video probe request", ("GET", "/video/models", ["Bearer sk-cli-v"]),
      (log[1]["method"], log[1]["path"], auth(log[1])))
check("probe 401", "INTERNAL 连接测试 HTTP 401: " + "q" * 200 + "…", error(config(base + "/video", "", "k", "video")))
check("volcano tts", True, config("https://openspeech.bytedance.com/api/v1/tts", "", "k", "tts")["ok"])
check("volcano other", True, error(config("https://openspeech.bytedance.com/api/v1", "", "k", "tts"))
      .startswith("INTERNAL 火山语音配音端点应为 "))
check("blank endpoint", "INVALID_INPUT 参数无效: 请先填写 API 端点", error(config(" ", "m", "k", "chat")))
check("blank key", "INVALID_INPUT 参数无效: 请先填写 API Key 再测试", error(config(base + "/v1", "m", "", "chat")))
check("blank model", "INVALID_INPUT 参数无效: 请先填写模型名", error(config(base + "/v1", " ", "k", "chat")))
check("CR LF key", "PROVIDER_NETWORK", error(config(base + "/v1", "m", "sk-1\r\nX-Evil: 1", "chat")).split(" ")[0])
check("config requests", 3, len(requests()))

# ---- test_provider_share and test_provider_connection ----
fake("/__fake/reset", b"{}")
share = invoke("export_provider_config", {"id": chat, "passphrase": None})["data"]
script("/v1/chat/completions", {"text": "p"})
script("/v1/messages", {"text": "p"})
def share_test(share, model, protocol):
    return invoke("test_provider_share", {"share": share, "endpoint": "", "model": model, "protocol": protocol})
check("share ping", True, share_test(share, "typed-model", "")["ok"])
check("share anthropic", True, share_test(share, "typed-model", "anthropic")["ok"])
log = requests()
check("share requests", [("/v1/chat/completions", "typed-model", ["Bearer sk-cli-chat"], []),
                         ("/v1/messages", "typed-model", [], ["sk-cli-chat"])],
      [(q["path"], json.loads(q["body"])["model"], auth(q), auth(q, "x-api-key")) for q in log])
check("share blank model", "INVALID_INPUT 参数无效: 请填写模型名再测试", error(share_test(share, "", "")))
sealed = invoke("export_provider_config", {"id": chat, "passphrase": "pw"})["data"]
check("sealed share", "INVALID_INPUT 参数无效: 该分享串已加密，请输入分享口令", error(share_test(sealed, "m", "")))
script("/v1/chat/completions", {"text": "p"})
check("stored ping", True, invoke("test_provider_connection", {"id": chat})["ok"])
check("stored model", "m-chat", json.loads(requests()[-1]["body"])["model"])
check("unknown id", "NOT_FOUND 未找到: 供应商 '4242' 不存在", error(invoke("test_provider_connection", {"id": 4242})))
check("share requests total", 3, len(requests()))

# Keys and share strings never reach the log file.
import glob, os
logs = "".join(open(f, encoding="utf-8", errors="replace").read()
               for f in glob.glob(os.path.join(os.environ["XDG_DATA_HOME"], "com.tessaly.zoriv", "logs", "*")))
check("no secret logged", [], [s for s in ("sk-cli-", share[:40]) if s in logs])
sys.exit(1 if c.fails else 0)
PY
