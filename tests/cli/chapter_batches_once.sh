#!/usr/bin/env bash
# A chapter runs one batch of each kind at a time. Two starts of the chapter's pictures, clips or voice-overs
# 0.5 s apart, through the command interface and through the MCP host, make one batch of provider requests: the
# second start answers that the batch runs, and a stop asked afterwards still reaches the running batch.
set -euo pipefail
tzdev=$1
# shellcheck source=lib/host.sh
source "$(dirname "$0")/lib/host.sh"

printf 'fake clip bytes %.0s' $(seq 1 200) > "$T/clip.mp4"
python3 -c 'import sys; sys.stdout.buffer.write(b"ID3\x03\x00\x00\x00\x00\x00\x00" + bytes(i % 253 for i in range(1990)))' > "$T/voice.mp3"
start_fake "$tzdev" --clip "$T/clip.mp4" --audio "$T/voice.mp3"
# Clips are polled every few milliseconds here, as in the scripts below.
export TZ_DEV_PAUSE_MS=20
start_host "$tzdev"

PYTHONPATH="$(dirname "$0")/lib" python3 - "$tzdev" "$fake_base" "$T" "$url" <<'PY'
import json, os, struct, sys, time, urllib.request, zlib
from tzcli import Cli
tzdev, base, tmp, url = sys.argv[1:5]
c = Cli(tzdev, base, tmp)
fast = {"TZ_DEV_PAUSE_MS": "20"}

def png(w, h):
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + bytes((x * 7 + y) % 256 for x in range(w * 3)) for y in range(h))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")

c.data_of("create_provider", {"input": {"name": "图", "endpoint": base + "/v1", "model": "m", "kind": "image",
                                        "api_key": "sk-cli-img-0001"}})
c.video_provider(base + "/ark/api/v3")
c.data_of("create_provider", {"input": {"name": "声", "endpoint": base + "/v1", "model": "tts-1", "kind": "tts",
                                        "api_key": "sk-cli-tts-0001"}})

def chapter_of_three(tag):
    """A chapter of three shots, each slow at the provider (its picture, its clip, its voice-over)."""
    project, chapter = c.work()
    shots = []
    for i in range(3):
        shots.append(c.shot(project, chapter, f"storyboard_images/{tag}{i}.png", png(64, 64) + b"\0" * 2048,
                            image_prompt=f"{tag}镜{i} fake:delay=1200", action=f"{tag}动作{i} fake:polls=40",
                            narration=f"{tag}旁白{i} fake:delay=1200"))
    return project, chapter, shots

def asked(path_part):
    return [r for r in c.requests() if path_part in r["path"] and r["method"] == "POST"]

KINDS = [
    ("images", "generate_chapter_images", "cancel_chapter_images", {}, "/images/generations", "本章的全章出图正在进行中"),
    ("videos", "generate_chapter_videos", "cancel_chapter_videos", {}, "/contents/generations/tasks", "本章的全章视频正在生成中"),
    ("audios", "generate_chapter_audios", "cancel_chapter_audios", {"allowUnconfigured": True}, "/audio/speech", "本章的全章配音正在进行中"),
]

# ---- the command interface: the second start 0.5 s after the first ----
for name, command, cancel, extra, path, busy in KINDS:
    c.reset_fake()
    _, chapter, shots = chapter_of_three("cmd" + name)
    args = json.dumps({"chapterId": chapter, **extra})
    replies, _ = c.script([f"{command} {args}", "sleep 500", f"{command} {args}", "wait"], fast)
    oks = [r.get("ok") for r in replies]
    c.check(f"command {name}: one answer ok, one refused", [False, True], sorted(oks))
    refused = [r for r in replies if not r.get("ok")]
    c.check(f"command {name}: the refusal says it runs", True, bool(refused) and busy in json.dumps(refused[0], ensure_ascii=False))
    c.check(f"command {name}: one batch of provider requests", 3, len(asked(path)))

# ---- a second start leaves the running batch's stop in place ----
c.reset_fake()
_, chapter, shots = chapter_of_three("stop")
args = json.dumps({"chapterId": chapter})
c.script([f"generate_chapter_images {args}", "sleep 500", f"generate_chapter_images {args}", "sleep 200",
          f"cancel_chapter_images {args}", "wait"], fast)
c.check("stop after a refused start: the batch ends early", True, len(asked("/images/generations")) < 3)

# ---- the MCP host: the same, 0.5 s apart ----
token = json.load(open(os.path.join(c.data, "mcp-rpc.json")))["token"]

def tool(name, args):
    req = urllib.request.Request(url, data=json.dumps({"tool": name, "args": args, "source": "cli"}).encode(),
                                 headers={"Authorization": f"Bearer {token}", "Content-Type": "application/json"})
    with urllib.request.urlopen(req) as r:
        return json.loads(r.read())

def settled(chapter):
    """Waits until no task row of the chapter is pending or running (the host's batches run after the reply)."""
    for _ in range(300):
        rows = c.data_of("list_chapter_media_tasks", {"chapterId": chapter})
        if rows and all(r["status"] not in ("pending", "running") for r in rows):
            return
        time.sleep(0.1)

for name, command, _, extra, path, busy in KINDS:
    c.reset_fake()
    _, chapter, shots = chapter_of_three("mcp" + name)
    first = tool(command, {"chapterId": chapter, **extra})
    time.sleep(0.5)
    second = tool(command, {"chapterId": chapter, **extra})
    c.check(f"mcp {name}: first starts", True, first.get("ok"))
    c.check(f"mcp {name}: second says it runs", (False, True),
            (second.get("ok"), busy in json.dumps(second, ensure_ascii=False)))
    time.sleep(1.0)
    settled(chapter)
    c.check(f"mcp {name}: one batch of provider requests", 3, len(asked(path)))

sys.exit(1 if c.fails else 0)
PY
