#!/usr/bin/env bash
# Voice-overs through the whole program: tz-dev against the fake-provider program serving a given audio file.
# A Volcano shot goes out as stored and lands as a done row holding the served bytes; a chapter is refused for
# a voiceless speaker, then dubbed past a shot the provider refuses, the voiceless speaker borrowing the next
# listed character's voice and the AI-cast one (no chat provider) the narrator's.
set -euo pipefail
tzdev=$1
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

python3 -c 'import sys; sys.stdout.buffer.write(b"ID3\x03\x00\x00\x00\x00\x00\x00" + bytes(i % 253 for i in range(1990)))' > "$T/served.mp3"
start_fake "$tzdev" --audio "$T/served.mp3"
base=$fake_base

PYTHONPATH="$(dirname "$0")/lib" python3 - "$tzdev" "$base" "$T" <<'PY'
import json, os, re, subprocess, sys, urllib.request
tzdev, base, tmp = sys.argv[1:4]
data = os.path.join(tmp, "com.tessaly.zoriv")
served = open(os.path.join(tmp, "served.mp3"), "rb").read()
from tzcli import Cli
c = Cli(tzdev, base, tmp)
check, invoke, fake = c.check, c.reply, c.fake

def character(work, name, voice):
    cid = invoke("create_character", {"input": {"project_id": work, "name": name}})["data"]
    if voice:
        invoke("set_character_voice", {"characterId": cid, "voiceId": voice})
    return cid

def shot(work, chapter, **fields):
    return invoke("create_storyboard_shot", {"input": {"project_id": work, "chapter_id": chapter, **fields}})["data"]

# ---- one Volcano shot ----
work = invoke("create_project", {"input": {"title": "夜航"}})["data"]
chapter = invoke("create_chapter", {"input": {"project_id": work, "title": "第一章"}})["data"]
endpoint = base + "/api/v1/openspeech/tts"
provider = invoke("create_provider", {"input": {"name": "豆包", "endpoint": endpoint, "model": "volcano",
                                                "kind": "tts", "api_key": "sk-cli-voice", "extra": '{"appid":"app1"}'}})["data"]
character(work, "林七", "ALEX")
s = shot(work, chapter, dialogue="别过来！", speaker="林七", characters=["林七"], emotion="有点紧张")
script = os.path.join(tmp, "shot.txt")
with open(script, "w") as f:
    f.write(f'generate_shot_audio {{"shotId":{s}}}\n')
out = subprocess.run([tzdev, "script", script], capture_output=True, text=True).stdout
lines = [json.loads(l) for l in out.splitlines() if l.strip()]
reply = next(l for l in lines if l.get("call") == "generate_shot_audio")
task = reply.get("data") or {}
rel = task.get("result_path") or ""
check("done row", ("done", "tts", provider), (task.get("status"), task.get("kind"), task.get("provider_id")))
check("path", True, re.fullmatch(rf"storyboard_audios/{work}/{chapter}/shot_{s}_\d{{14}}\.mp3", rel) is not None)
check("bytes", served, open(os.path.join(data, rel), "rb").read() if rel else b"")
phases = [l["payload"]["phase"] for l in lines if l.get("event") == "media://task-progress"]
check("events", ["submit", "done"], phases)
log = fake("/__fake/requests")
check("one request", [("POST", "/api/v1/openspeech/tts")], [(q["method"], q["path"]) for q in log])
headers = {k.lower(): v for k, v in log[0]["headers"]}
check("authorization", "Bearer;sk-cli-voice", headers.get("authorization"))
body = json.loads(log[0]["body"])
check("sorted at every level", json.dumps(body, sort_keys=True, separators=(",", ":"), ensure_ascii=False),
      log[0]["body"])
audio = body["audio"]
check("audio", ("zh_female_meilinvyou_moon_bigtts", "fear", 4, 1.1, 0.9, True),
      (audio["voice_type"], audio["emotion"], audio["emotion_scale"], audio["speed_ratio"],
       audio["loudness_ratio"], audio["enable_emotion"]))
check("reqid", True, re.fullmatch(r"sl-\d{13}", body["request"]["reqid"]) is not None)

# ---- a chapter ----
fake("/__fake/reset", b"{}")
work2 = invoke("create_project", {"input": {"title": "潮汐"}})["data"]
chapter2 = invoke("create_chapter", {"input": {"project_id": work2, "title": "第一章"}})["data"]
invoke("create_provider", {"input": {"name": "硅基", "endpoint": base + "/v1", "model": "CosyVoice2",
                                     "kind": "tts", "is_default": True, "enabled": True, "api_key": "sk-cli-cosy"}})
invoke("delete_provider", {"id": provider})
invoke("set_config", {"key": "tts_narrator_voice", "value": "claire"})
character(work2, "林七", "bella")
character(work2, "小满", "__ai__")
shots = [shot(work2, chapter2, dialogue="你是谁", speaker="阿九", characters=["阿九", "林七"]),
         shot(work2, chapter2, narration="潮水退去"),
         shot(work2, chapter2, dialogue="fake:status=500", speaker="林七", characters=["林七"]),
         shot(work2, chapter2, dialogue="我来了", speaker="小满", characters=["小满", "阿九"]),
         shot(work2, chapter2, dialogue="阿九，走", speaker="林七", characters=["阿九"])]

r = invoke("generate_chapter_audios", {"chapterId": chapter2, "allowUnconfigured": False})
check("voice check", ("VOICE_NOT_CONFIGURED",
                      "以下出场角色未在设定集配置音色：阿九。前往设定集为角色配置音色可让同一角色声音一致。"),
      (r["error"]["code"], r["error"]["message"]))
check("no rows", [], invoke("list_chapter_media_tasks", {"chapterId": chapter2})["data"])
check("nothing sent", [], fake("/__fake/requests"))

r = invoke("generate_chapter_audios", {"chapterId": chapter2, "allowUnconfigured": True})
check("answer", None, r.get("data", "missing"))
rows = sorted(invoke("list_chapter_media_tasks", {"chapterId": chapter2})["data"], key=lambda t: t["id"])
check("a row per shot", shots, [t["shot_id"] for t in rows])
check("statuses", ["done", "done", "failed", "done", "done"], [t["status"] for t in rows])
check("failed text", True, (rows[2]["error"] or "").startswith("配音合成 HTTP 500: "))
ends = [re.search(r"_(\d+)\.mp3$", t["result_path"] or "") for t in rows]
check("positions", ["0", "1", None, "3", "4"], [m.group(1) if m else None for m in ends])
voices = [json.loads(q["body"])["voice"] for q in fake("/__fake/requests") if q["path"] == "/v1/audio/speech"]
check("voices", ["CosyVoice2:bella", "CosyVoice2:claire", "CosyVoice2:bella", "CosyVoice2:claire",
                 "CosyVoice2:bella"], voices)
sys.exit(1 if c.fails else 0)
PY
