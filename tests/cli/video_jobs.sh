#!/usr/bin/env bash
# Shot clips through the whole program: tz-dev against the fake-provider program for each of the six video
# families (what each submit sends, the poll job's events, the stored clip), the poll limits, refusals and
# cancels, the relay's re-encoded first frame, MiniMax's escaped ids and last frame, the preview, and clips
# that cannot be stored.
set -euo pipefail
tzdev=$1
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

printf 'fake clip bytes %.0s' $(seq 1 200) > "$T/clip.mp4"
start_fake "$tzdev" --clip "$T/clip.mp4"

PYTHONPATH="$(dirname "$0")/lib" python3 - "$tzdev" "$fake_base" "$T" <<'PY'
import base64, json, os, re, subprocess, sys, time
from tzcli import Cli
tzdev, base, tmp = sys.argv[1:4]
c = Cli(tzdev, base, tmp)
clip = open(os.path.join(tmp, "clip.mp4"), "rb").read()
fast = {"TZ_DEV_PAUSE_MS": "20"}

def png(w, h, rows=1):
    """A PNG of w x h: `rows` real rows of pixels are enough for a header-only reader."""
    import struct, zlib
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + bytes((x * 7 + y) % 256 for x in range(w * 3)) for y in range(rows))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")

project, chapter = c.work()
still = png(64, 64, 64) + b"\0" * 2048
shot = c.shot(project, chapter, "storyboard_images/s1.png", still, action="少女回望")
pattern = re.compile(rf"storyboard_videos/{project}/{chapter}/shot_{shot}_\d{{14}}\.mp4")

families = [
    ("minimaxi", "/minimaxi/v1", None, "POST", "/minimaxi/v1/video_generation"),
    ("dashscope", "/dashscope/api/v1", None, "POST", "/dashscope/api/v1/services/aigc/video-generation/video-synthesis"),
    ("bigmodel", "/bigmodel/api/paas/v4", None, "POST", "/bigmodel/api/paas/v4/videos/generations"),
    ("siliconflow", "/siliconflow/v1", None, "POST", "/siliconflow/v1/video/submit"),
    ("relay", "/relay/v1", json.dumps({"video_api": "newapi"}), "POST", "/relay/v1/video/generations"),
    ("plain", "/ark/api/v3", None, "POST", "/ark/api/v3/contents/generations/tasks"),
]
for name, path, extra, method, submit_path in families:
    c.reset_fake()
    c.video_provider(base + path, extra)
    r, events = c.invoke("generate_shot_video", {"shotId": shot}, fast)
    row = r.get("data") or {}
    c.check(f"{name}: running row", ("running", True), (row.get("status"), bool(row.get("external_task_id"))))
    phases = [e["phase"] for e in events]
    c.check(f"{name}: phases", ["submit", "running", "running", "done"], phases)
    rel = events[-1]["resultPath"] if events else ""
    c.check(f"{name}: clip path", True, pattern.fullmatch(rel) is not None)
    c.check(f"{name}: clip bytes", clip, open(os.path.join(c.data, rel), "rb").read() if rel else b"")
    c.check(f"{name}: row done", ("done", rel), (c.rows(shot)[0]["status"], c.rows(shot)[0]["result_path"]))
    log = c.requests()
    c.check(f"{name}: submit", (method, submit_path), (log[0]["method"], log[0]["path"]))
    body = json.loads(log[0]["body"])
    if name == "plain":
        c.check("content tasks text", True, "。画面：少女回望。" in body["content"][0]["text"])
        c.check("content tasks flags", True, body["content"][0]["text"].endswith(" --rs 720p --rt 9:16 --dur 4"))
    if name == "dashscope":
        c.check("dashscope resolution", {"duration": 4, "resolution": "720P"}, body["parameters"])
    if name == "relay":
        c.check("relay size", (720, 1280), (body["width"], body["height"]))
    downloads = [q for q in log if q["path"].startswith("/files/")]
    c.check(f"{name}: one download", 1, len(downloads))
    c.check(f"{name}: download without key", [],
            [v for d in downloads for k, v in d["headers"] if k.lower() == "authorization"])
    c.check(f"{name}: submit with key", ["Bearer sk-video-cli-0001"],
            [v for k, v in log[0]["headers"] if k.lower() == "authorization"])

# Content tasks: two running answers, a refusal with the face words, the poll limit, a cancel.
c.video_provider(base + "/ark/api/v3")
c.reset_fake()
r, events = c.invoke("generate_shot_video", {"shotId": shot, "promptOverride": "fake:polls=2"}, fast)
queries = [q for q in c.requests() if q["method"] == "GET" and "/contents/" in q["path"]]
c.check("polls=2 queries", 3, len(queries))
c.check("polls=2 events", ["submit"] + ["running"] * 4 + ["done"], [e["phase"] for e in events])

c.reset_fake()
r, events = c.invoke("generate_shot_video", {"shotId": shot, "promptOverride": "SensitiveContent fake:taskfail"}, fast)
row = c.rows(shot)[0]
c.check("taskfail row", "failed", row["status"])
c.check("face advice", True, row["error"].startswith("首帧图被视频供应商判为「真人/敏感内容」"))
c.check("failed event", ("failed", row["error"]), (events[-1]["phase"], events[-1]["error"]) if events else None)

c.reset_fake()
r, events = c.invoke("generate_shot_video", {"shotId": shot, "promptOverride": "fake:polls=100000"},
                     {"TZ_DEV_PAUSE_MS": "1"})
queries = [q for q in c.requests() if q["method"] == "GET"]
c.check("timeout queries", 180, len(queries))
c.check("timeout event", ("timeout", "生成耗时较长，任务仍在云端进行，可稍后在任务中心刷新或重试"),
        (events[-1]["phase"], events[-1]["error"]) if events else None)
c.check("timeout row", "running", c.rows(shot)[0]["status"])

c.reset_fake()
replies, events = c.script([f'generate_shot_video {{"shotId":{shot},"promptOverride":"fake:polls=100000"}}',
                            "sleep 1000", f'cancel_shot_video {{"shotId":{shot}}}'])
c.check("cancel phases", ["submit", "running", "cancelled"], [e["phase"] for e in events])
c.check("cancel text", "已取消", events[-1]["error"] if events else None)
c.check("cancelled row", ("cancelled", "已取消"), (c.rows(shot)[0]["status"], c.rows(shot)[0]["error"]))
c.check("no status query", 0, sum(1 for q in c.requests() if q["method"] == "GET"))

# The relay re-encodes a large first frame; one too large to decode goes out as it is.
c.video_provider(base + "/relay/v1", json.dumps({"video_api": "newapi"}))
big = os.path.join(tmp, "big.png")
subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "mandelbrot=size=3000x2000", "-frames:v", "1",
                big], check=True)
big_shot = c.shot(project, chapter, "storyboard_images/big.png", open(big, "rb").read())
c.reset_fake()
r, events = c.invoke("generate_shot_video", {"shotId": big_shot}, fast)
image = json.loads(c.requests()[0]["body"])["image"]
c.check("jpeg data url", True, image.startswith("data:image/jpeg;base64,"))
jpeg = base64.b64decode(image.split(",", 1)[1])
with open(os.path.join(tmp, "sent.jpg"), "wb") as f:
    f.write(jpeg)
probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                        "-of", "csv=p=0", os.path.join(tmp, "sent.jpg")], capture_output=True, text=True).stdout.strip()
c.check("jpeg size", "1280,853", probe)
c.check("jpeg bytes", True, len(jpeg) <= 409600)
huge_bytes = png(16000, 16000) + b"\0" * 400000
huge_shot = c.shot(project, chapter, "storyboard_images/huge.png", huge_bytes)
c.reset_fake()
r, events = c.invoke("generate_shot_video", {"shotId": huge_shot}, fast)
sent = json.loads(c.requests()[0]["body"])["image"]
c.check("huge unchanged", "data:image/png;base64," + base64.b64encode(huge_bytes).decode(), sent)
c.check("huge completes", "done", events[-1]["phase"] if events else None)

# MiniMax: ids escaped in the query, the file request, the next shot's picture as last frame.
c.video_provider(base + "/minimaxi/v1")
last = c.shot(project, chapter, "storyboard_images/last.png", still + b"last")
c.reset_fake()
r, events = c.invoke("generate_shot_video", {"shotId": shot, "promptOverride": "fake:taskid=t&x=1#y",
                                              "lastFrameShotId": last}, fast)
log = c.requests()
c.check("minimax last frame", "data:image/png;base64," + base64.b64encode(still + b"last").decode(),
        json.loads(log[0]["body"]).get("last_frame_image"))
c.check("minimax query", ("/minimaxi/v1/query/video_generation", "task_id=t%26x%3D1%23y"), (log[1]["path"], log[1]["query"]))
c.check("minimax file request", "/minimaxi/v1/files/retrieve", log[2]["path"])
c.check("minimax done", "done", events[-1]["phase"] if events else None)

preview_shot = c.shot(project, chapter, None, shot_type="近景", camera="推镜", angle="平视", lighting="逆光",
                      action="少女回望", scene="雨夜码头", dialogue="我们一定会再见面的对吧朋友")
p = c.data_of("preview_shot_video", {"shotId": preview_shot})
c.check("preview", {
    "prompt": "近景镜头。平视机位，客观自然，逆光，轮廓光、氛围感。镜头缓慢推进，拉近主体。画面：少女回望。场景：雨夜码头。"
              "人物可随台词自然开合嘴唇做出说话口型，但不要生成任何语音 / 旁白 / 人声（可保留环境背景音）。"
              "保持首帧的人物形象、构图与光线一致，运动自然流畅，避免画面跳变或角色变形",
    "duration": 5, "has_first_frame": False, "supports_last_frame": True, "next_shot_id": None,
    "next_shot_has_image": False}, p)
c.video_provider(base + "/siliconflow/v1")
c.check("siliconflow last frame", False, c.data_of("preview_shot_video", {"shotId": preview_shot})["supports_last_frame"])

# Clips that can never be fetched (an address that is not http, a lasting 403) fail the row with the reason.
c.video_provider(base + "/ark/api/v3")
for name, prompt, expect in [("file url", "fake:result=file:///etc/passwd", "下载视频失败: "),
                             ("403", "fake:dl=403", "下载视频 HTTP 403")]:
    c.reset_fake()
    r, events = c.invoke("generate_shot_video", {"shotId": shot, "promptOverride": prompt}, fast)
    row = r.get("data") or {}
    c.check(f"{name}: failed", ("failed", True),
            (events[-1]["phase"], events[-1]["error"].startswith(expect)) if events else None)
    after = [t for t in c.rows(shot) if t["id"] == row.get("id")]
    c.check(f"{name}: row failed", ("failed", None), (after[0]["status"], after[0]["result_path"]) if after else None)
# A clip that cannot be stored for now: the row stays running for the resume and the reason goes out as
# "timeout".
videos = os.path.join(c.data, "storyboard_videos")
os.rename(videos, videos + ".kept")
with open(videos, "w") as f:
    f.write("in the way")
c.reset_fake()
r, events = c.invoke("generate_shot_video", {"shotId": shot}, fast)
c.check("blocked folder: timeout", ("timeout", True),
        (events[-1]["phase"], events[-1]["error"].startswith("IO 错误")) if events else None)
c.check("blocked folder: row running", "running", c.rows(shot)[0]["status"])
sys.exit(1 if c.fails else 0)
PY
