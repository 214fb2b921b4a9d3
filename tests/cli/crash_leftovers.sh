#!/usr/bin/env bash
# The program killed outright (kill -9) at each moment where a stop leaves something behind, then started
# again: a chapter image batch waiting on the provider, a chapter film while ffmpeg runs, a long clip with its
# segments downloaded and again while ffmpeg joins them, an export at the moment its file moves into place, a
# package import while it writes its rows and again right after their commit. After each start no row points
# at a missing file, no staging or work folder nor temporary file is left, no task stays running or pending,
# and no ffmpeg of the killed program runs on.
set -euo pipefail
tzdev=$1
command -v ffmpeg >/dev/null || { echo "SKIP: no ffmpeg"; exit 0; }
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

ffmpeg -v error -y -f lavfi -i testsrc2=size=1080x1920:rate=30 -f lavfi -i sine=frequency=440 -t 3 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "$T/clip.mp4"
start_fake "$tzdev" --clip "$T/clip.mp4"

PYTHONPATH="$(dirname "$0")/lib" python3 - "$tzdev" "$fake_base" "$T" "$T/clip.mp4" <<'PY'
import json, os, signal, subprocess, sys, time
from tzcli import Cli
tzdev, base, home, clip = sys.argv[1:5]
c = Cli(tzdev, base, home)
fast = {"TZ_DEV_PAUSE_MS": "20"}
# strace can stop a program at one exact system call (the rename that follows a commit, say).
strace_works = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "true"],
                              capture_output=True).returncode == 0 if os.path.exists("/usr/bin/strace") else False


def until(probe, what, seconds=60):
    end = time.time() + seconds
    while time.time() < end:
        got = probe()
        if got:
            return got
        time.sleep(0.02)
    raise SystemExit(f"FAIL never saw {what}")


def start(name, args, env=None, prefix=()):
    return subprocess.Popen([*prefix, tzdev, "invoke", name, json.dumps(args, ensure_ascii=False)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env={**os.environ, **(env or {})})


def kill(p):
    try:
        os.kill(p.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    p.wait()


def children(pid, name):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                comm = f.read().strip()
        except (FileNotFoundError, ProcessLookupError, IndexError, PermissionError):
            continue
        if int(fields[1]) == pid and comm == name:
            out.append(int(entry))
    return out


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def ffmpeg_ends_with(p, moment, ready=lambda: True):
    """Kills `p` while it has an ffmpeg child (once `ready`); checks that the child ends with it."""
    kids = until(lambda: ready() and children(p.pid, "ffmpeg"), f"ffmpeg running during {moment}")
    kill(p)
    end = time.time() + 10
    while any(alive(k) for k in kids) and time.time() < end:
        time.sleep(0.05)
    left = [k for k in kids if alive(k)]
    c.check(f"no ffmpeg outlives the program ({moment})", [], left)
    for k in left:
        os.kill(k, signal.SIGKILL)


def files_under(folder):
    for root, dirs, files in os.walk(os.path.join(c.data, folder)):
        for name in dirs + files:
            yield os.path.relpath(os.path.join(root, name), c.data)


def restart_and_check(moment):
    c.reply("list_projects", {})  # a start: the clean-up of what the killed program left
    subprocess.run([tzdev, "resume"], capture_output=True, env={**os.environ, **fast}, timeout=300)
    bad = []
    for table, column in (("media_task", "result_path"), ("film_task", "result_path"),
                          ("storyboard_shot", "image_path"), ("project", "cover_path"),
                          ("character", "ref_image_path")):
        for (path,) in c.sql(f"SELECT {column} FROM {table} WHERE {column} IS NOT NULL AND {column} != ''"):
            if not os.path.isfile(os.path.join(c.data, path)):
                bad.append(f"{table}.{column} points at a missing file: {path}")
    for (n,) in c.sql("SELECT COUNT(*) FROM media_task WHERE status IN ('pending', 'running')"):
        if n:
            bad.append(f"{n} media tasks still pending or running")
    for (n,) in c.sql("SELECT COUNT(*) FROM film_task WHERE status = 'running'"):
        if n:
            bad.append(f"{n} film tasks still running")
    for folder in ("film_work", "video_long_work"):
        if os.path.exists(os.path.join(c.data, folder)):
            bad.append(f"{folder} left")
    for rel in files_under(""):
        name = os.path.basename(rel)
        if name.startswith(".import-") or name.endswith(".concat.txt"):
            bad.append(f"left: {rel}")
    for rel in files_under("export_work"):
        bad.append(f"export record left: {rel}")
    for name in os.listdir(home):
        if name.startswith(".") and ".tzpkg" in name:
            bad.append(f"export's temporary file left: {name}")
    c.check(f"after a kill during {moment}", [], bad)


def next_project_id():
    rows = c.sql("SELECT MAX(id) FROM project") + c.sql(
        "SELECT seq FROM sqlite_sequence WHERE name = 'project'")
    return max([r[0] or 0 for r in rows] + [0]) + 1


project, chapter = c.work()
c.data_of("create_provider", {"input": {"name": "图", "endpoint": base + "/v1", "model": "m", "kind": "image",
                                        "api_key": "sk-cli-0043"}})
c.video_provider(base + "/ark/api/v3")
picture = os.path.join(home, "frame.png")
subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", clip, "-frames:v", "1", picture], check=True)
picture_bytes = open(picture, "rb").read()
shots = []
for i in range(8):
    shot = c.shot(project, chapter, f"storyboard_images/s{i}.png", picture_bytes,
                  image_prompt=f"第{i}镜 fake:delay=60000")
    r = c.reply("import_shot_video", {"shotId": shot, "srcPath": clip})
    c.check("clip imported", True, r.get("ok"))
    shots.append(shot)
# A shot still to be drawn: the image batch takes it and waits on the provider.
c.data_of("create_storyboard_shot", {"input": {"project_id": project, "chapter_id": chapter,
                                               "image_prompt": "未出图 fake:delay=60000"}})

# ---- a chapter image batch waiting on the provider ----
p = start("generate_chapter_images", {"chapterId": chapter})
until(lambda: c.sql("SELECT id FROM media_task WHERE kind = 'image' AND status IN ('pending', 'running')"),
      "the picture's row")
kill(p)
restart_and_check("the image batch")
c.check("the picture's row says why", [("failed", "程序中断")],
        c.sql("SELECT status, error FROM media_task WHERE kind = 'image'"))

# ---- a chapter film while ffmpeg runs ----
p = start("generate_chapter_film", {"projectId": project, "chapterId": chapter})
ffmpeg_ends_with(p, "the film", lambda: os.path.isdir(os.path.join(c.data, "film_work")))
c.check("the film's work was left before the start", True, os.path.isdir(os.path.join(c.data, "film_work")))
restart_and_check("the film")
c.check("the film's row says why", [("failed", "程序中断")], c.sql("SELECT status, error FROM film_task"))

# ---- a long clip with segments downloaded, then one during its join ----
long_shot = c.shot(project, chapter, "storyboard_images/long.png", picture_bytes, action="推门 fake:polls=3")
p = start("generate_shot_video_long", {"shotId": long_shot, "targetSecs": 12}, fast)
until(lambda: any(n.endswith(".mp4") for n in files_under("video_long_work")), "a downloaded segment")
kill(p)
restart_and_check("a long clip's segments")
p = start("generate_shot_video_long", {"shotId": long_shot, "targetSecs": 12}, fast)
until(lambda: any(n.endswith(".concat.txt") for n in files_under("storyboard_videos")), "the join's list")
ffmpeg_ends_with(p, "a long clip's join")
restart_and_check("a long clip's join")
c.check("the long clips' rows", [("failed", "未提交成功，无法续跑")] * 2,
        c.sql("SELECT status, error FROM media_task WHERE shot_id = ? AND kind = 'video'", (long_shot,)))

# ---- an export at the moment its file moves into place, a package import right after its commit ----
# A first run under strace counts the renames of the thread that makes the one to stop at; a second run of the
# same call is killed by strace at that rename, before it happens.
RENAMES = "rename,renameat,renameat2,link,linkat"


def rename_number(name, args, target):
    log = os.path.join(home, "renames.log")
    subprocess.run(["strace", "-f", "-qq", "-o", log, "-e", "trace=" + RENAMES, tzdev, "invoke", name,
                    json.dumps(args, ensure_ascii=False)], capture_output=True, check=True)
    counts = {}
    for line in open(log):
        thread, _, call = line.strip().partition(" ")
        call = call.lstrip()
        if "resumed>" in call or not call.startswith(tuple(RENAMES.split(","))):
            continue
        counts[thread] = counts.get(thread, 0) + 1
        if f'"{target}"' in call:
            return counts[thread]
    raise SystemExit(f"FAIL no rename to {target} in {name}")


def stopped_at(number):
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + RENAMES,
            "-e", f"inject={RENAMES}:signal=KILL:when={number}"]


package = os.path.join(home, "work.tzpkg")
if strace_works:
    first = os.path.join(home, "first.tzpkg")
    n = rename_number("export_project_package", {"projectId": project, "dest": first, "includeMedia": True}, first)
    p = start("export_project_package", {"projectId": project, "dest": package, "includeMedia": True},
              prefix=stopped_at(n))
    p.wait()
    c.check("the export was stopped before its move", False, os.path.exists(package))
    c.check("its temporary file was written", True, any(
        n.startswith(".") and ".tzpkg" in n for n in os.listdir(home)))
    restart_and_check("an export")
    os.remove(first)
else:
    print("SKIP: strace cannot trace here; the moments after an export's write and an import's commit")
r = c.reply("export_project_package", {"projectId": project, "dest": package, "includeMedia": True})
c.check("exported", True, r.get("ok"))

if strace_works:
    pid = next_project_id()
    n = rename_number("import_project_package", {"src": package}, os.path.join(c.data, "imported_media", str(pid)))
    pid = next_project_id()
    p = start("import_project_package", {"src": package}, prefix=stopped_at(n))
    p.wait()
    c.check("the import was stopped after its commit", [(1,)],
            c.sql("SELECT COUNT(*) FROM project WHERE id = ?", (pid,)))
    c.check("its media were still staged", True,
            any(n.startswith(".import-") for n in os.listdir(os.path.join(c.data, "imported_media"))))
    restart_and_check("a package import after its commit")
    c.check("the imported shots have their pictures", 9,
            sum(os.path.isfile(os.path.join(c.data, p)) for (p,) in c.sql(
                "SELECT image_path FROM storyboard_shot WHERE project_id = ? AND image_path IS NOT NULL", (pid,))))

# ---- a package import while it writes its rows ----
lines = [json.dumps({"input": {"project_id": project, "title": f"第{i}节", "content": f"正文 {i}"}},
                    ensure_ascii=False) for i in range(3000)]
c.script([f"create_chapter {l}" for l in lines])
r = c.reply("export_project_package", {"projectId": project, "dest": package, "includeMedia": True})
c.check("exported again", True, r.get("ok"))
before = c.sql("SELECT COUNT(*) FROM project")
media = os.path.join(c.data, "imported_media")
p = start("import_project_package", {"src": package})
until(lambda: any(os.path.exists(os.path.join(media, d, ".project")) for d in os.listdir(media)
                  if d.startswith(".import-")), "the import writing its rows", 300)
kill(p)
restart_and_check("a package import writing its rows")
c.check("the import that never committed left no work", before, c.sql("SELECT COUNT(*) FROM project"))
sys.exit(1 if c.fails else 0)
PY
