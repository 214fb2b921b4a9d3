#!/usr/bin/env bash
# Long clips, still clips, chapter batches and the start-up resume through the whole program, with the real
# ffmpeg and the fake-provider program serving a real 5-second clip, in a data folder whose path holds a quote.
set -euo pipefail
tzdev=$1
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

ffmpeg -v error -y -f lavfi -i testsrc=size=720x1280:rate=25 -t 5 -pix_fmt yuv420p "$T/clip.mp4"
start_fake "$tzdev" --clip "$T/clip.mp4"
home="$T/it's data"
mkdir -p "$home"
export XDG_DATA_HOME=$home

PYTHONPATH="$(dirname "$0")/lib" python3 - "$tzdev" "$fake_base" "$home" "$T/clip.mp4" <<'PY'
import base64, json, os, subprocess, sys
from tzcli import Cli
tzdev, base, home, clip = sys.argv[1:5]
c = Cli(tzdev, base, home)
fast = {"TZ_DEV_PAUSE_MS": "20"}

def probe(path, entries, count=False):
    args = ["ffprobe", "-v", "error", "-select_streams", "v:0"] + (["-count_frames"] if count else []) + \
        ["-show_entries", entries, "-of", "default=noprint_wrappers=1", path]
    return dict(l.split("=", 1) for l in subprocess.run(args, capture_output=True, text=True).stdout.split())

def frame_png():
    out = os.path.join(home, "frame.png")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", clip, "-frames:v", "1", out], check=True)
    return open(out, "rb").read()

picture = frame_png()
project, chapter = c.work()

# Still clips: no provider, no event, the row done at once.
shot = c.shot(project, chapter, "storyboard_images/still.png", picture)
r, events = c.invoke("generate_shot_still_video", {"shotId": shot, "duration": 7.25})
row = r.get("data") or {}
c.check("still row", ("done", None, True), (row.get("status"), row.get("provider_id"), row.get("result_path", "").endswith("_still.mp4")))
c.check("still no event", [], events)
info = probe(os.path.join(c.data, row.get("result_path", "")), "stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames", True)
c.check("still stream", {"codec_name": "h264", "pix_fmt": "yuv420p", "width": "1080", "height": "1920",
                         "r_frame_rate": "30/1", "nb_read_frames": "218"}, info)
r, _ = c.invoke("generate_shot_still_video", {"shotId": shot, "duration": 100})
info = probe(os.path.join(c.data, r["data"]["result_path"]), "stream=nb_read_frames", True)
c.check("still 100 s", {"nb_read_frames": "450"}, info)
gone = c.shot(project, chapter, "storyboard_images/gone.png", picture)
os.remove(os.path.join(c.data, "storyboard_images/gone.png"))
r, _ = c.invoke("generate_shot_still_video", {"shotId": gone, "duration": 3})
c.check("still missing file", {"code": "INVALID_INPUT", "message": "参数无效: 分镜出图文件不存在"}, r.get("error"))

# A long clip of three segments chained by last frames.
c.video_provider(base + "/ark/api/v3")
long_shot = c.shot(project, chapter, "storyboard_images/long.png", picture, action="推门")
r, events = c.invoke("generate_shot_video_long", {"shotId": long_shot, "targetSecs": 12}, fast)
row = r.get("data") or {}
submits = [json.loads(q["body"]) for q in c.requests() if q["method"] == "POST"]
c.check("long submits", 3, len(submits))
firsts = [s["content"][1]["image_url"]["url"] for s in submits]
c.check("first segment from the shot", "data:image/png;base64," + base64.b64encode(picture).decode(), firsts[0] if firsts else None)
for i, url in enumerate(firsts[1:], start=2):
    c.check(f"segment {i} frame kind", True, url.startswith("data:image/png;base64,"))
    path = os.path.join(home, f"seg{i}.png")
    with open(path, "wb") as f:
        f.write(base64.b64decode(url.split(",", 1)[1]))
    c.check(f"segment {i} frame size", {"codec_name": "png", "width": "720", "height": "1280"},
            probe(path, "stream=codec_name,width,height"))
c.check("long events", [("running", "续写第 1/3 段"), ("running", "续写第 2/3 段"), ("running", "续写第 3/3 段"),
                        ("done", "")], [(e["phase"], e["error"]) for e in events])
out = os.path.join(c.data, row.get("result_path", "x"))
duration = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", out],
                                capture_output=True, text=True).stdout.strip() or 0)
c.check("long duration", True, abs(duration - 15) <= 0.5)
c.check("long row", ("done", None), (row.get("status"), row.get("external_task_id")))
# The work folder may be gone altogether: every start clears what an earlier run left there.
def work_left():
    folder = os.path.join(c.data, "video_long_work")
    return os.listdir(folder) if os.path.isdir(folder) else []
c.check("work folder empty", [], work_left())

# Four segments: the fourth starts from the shot's picture again. Five seconds or less is one ordinary clip.
c.reset_fake()
r, events = c.invoke("generate_shot_video_long", {"shotId": long_shot, "targetSecs": 20}, fast)
firsts = [json.loads(q["body"])["content"][1]["image_url"]["url"] for q in c.requests() if q["method"] == "POST"]
shot_url = "data:image/png;base64," + base64.b64encode(picture).decode()
c.check("four segments re-anchored", [True, False, False, True], [u == shot_url for u in firsts])
c.check("four segments done", "done", (r.get("data") or {}).get("status"))
c.reset_fake()
r, events = c.invoke("generate_shot_video_long", {"shotId": long_shot, "targetSecs": 5}, fast)
body = [json.loads(q["body"]) for q in c.requests() if q["method"] == "POST"]
c.check("short target", (1, 5, "done", True), (len(body), body[0]["duration"] if body else None,
        (r.get("data") or {}).get("status"), bool((r.get("data") or {}).get("external_task_id"))))

# A segment that never ends, cancelled from a script with real pauses.
c.reset_fake()
stuck = c.shot(project, chapter, "storyboard_images/stuck.png", picture, action="fake:polls=100000")
replies, events = c.script([f'generate_shot_video_long {{"shotId":{stuck},"targetSecs":12}}', "sleep 1500",
                            f'cancel_shot_video {{"shotId":{stuck}}}'])
answer = [x for x in replies if x.get("call") == "generate_shot_video_long"]
c.check("long cancelled", {"code": "CANCELLED", "message": "已取消"}, answer[0].get("error") if answer else None)
c.check("long cancelled row", "cancelled", c.rows(stuck)[0]["status"])
c.check("long no query", 0, sum(1 for q in c.requests() if q["method"] == "GET"))
c.check("long work gone", [], work_left())

# A chapter batch through MiniMax with last frames; the second shot's task is still running.
c.video_provider(base + "/minimaxi/v1")
batch_chapter = c.data_of("create_chapter", {"input": {"project_id": project, "title": "第二章"}})
shots = [c.shot(project, batch_chapter, f"storyboard_images/b{i}.png", picture + bytes([i])) for i in range(4)]
c.sql("INSERT INTO media_task (shot_id, kind, status, external_task_id) VALUES (?, 'video', 'running', 'x')", (shots[1],))
c.reset_fake()
r, events = c.invoke("generate_chapter_videos", {"chapterId": batch_chapter, "linkNext": True}, fast)
c.check("batch answer", {"ok": True, "data": None}, r)
submits = [json.loads(q["body"]) for q in c.requests() if q["method"] == "POST"]
def image_of(i):
    return "data:image/png;base64," + base64.b64encode(picture + bytes([i])).decode()
c.check("batch first frames", [image_of(0), image_of(2), image_of(3)], [s["first_frame_image"] for s in submits])
c.check("batch last frames", [image_of(1), image_of(3), None], [s.get("last_frame_image") for s in submits])
ends = [e["resultPath"].rsplit("_", 1)[-1] for e in events if e["phase"] == "done"]
c.check("batch file tags", ["0.mp4", "2.mp4", "3.mp4"], ends)
empty_chapter = c.data_of("create_chapter", {"input": {"project_id": project, "title": "第三章"}})
c.shot(project, empty_chapter)
r, _ = c.invoke("generate_chapter_videos", {"chapterId": empty_chapter})
c.check("batch without pictures", "参数无效: 本章没有已出图的分镜，无法生成视频（请先出图）", (r.get("error") or {}).get("message"))

# The resume over planted rows.
provider = c.sql("SELECT id FROM api_provider WHERE kind = 'video'")[0][0]
deleted = c.shot(project, chapter, "storyboard_images/deleted.png", picture)
c.sql("UPDATE storyboard_shot SET deleted_at = datetime('now') WHERE id = ?", (deleted,))
c.sql("UPDATE media_task SET status = 'failed' WHERE status IN ('pending', 'running')")
def plant(shot_id, kind, status, task=None):
    with c.db() as con:
        return con.execute("INSERT INTO media_task (shot_id, kind, provider_id, status, external_task_id) VALUES (?,?,?,?,?)",
                           (shot_id, kind, provider, status, task)).lastrowid
first = plant(shot, "video", "running", "resume-a")
never = plant(shot, "video", "pending")
tts = plant(shot, "tts", "pending")
orphan = plant(deleted, "video", "running", "resume-b")
second = plant(long_shot, "video", "running", "resume-c")
c.reset_fake()
replies, events = c.run(["resume"], fast)
status = dict((i, (s, p, e)) for i, s, p, e in c.sql("SELECT id, status, result_path, error FROM media_task"))
c.check("resumed done", ("done", f"storyboard_videos/{project}/{chapter}/shot_{shot}_resume{first}.mp4", None), status[first])
c.check("never submitted", ("failed", None, "未提交成功，无法续跑"), status[never])
# The resume takes only clips; a voice-over left pending by a program that stopped is the start's clean-up's.
c.check("tts left to the start", ("failed", None, "程序中断"), status[tts])
c.check("deleted shot untouched", ("running", None, None), status[orphan])
c.check("second done", "done", status[second][0])
c.check("resume order", [(first, "running"), (first, "done"), (second, "running"), (second, "done")],
        [(e["taskId"], e["phase"]) for e in events])
sys.exit(1 if c.fails else 0)
PY
