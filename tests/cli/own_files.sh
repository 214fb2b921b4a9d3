#!/usr/bin/env bash
# The data folder's own files against the paths users and clients name, in running programs: the MCP host
# (tz-dev host) and the window's commands (tz-dev serve) refuse to import the key, the database or the
# endpoint file (by name, link or hard link), to read /proc, and to export over the program's files, which
# stay byte for byte as they were. A refused read of app.db leaves the program's database locks in place: a
# second program's writes survive and the program never writes into a deleted log.
set -euo pipefail
tzdev=$1
command -v curl >/dev/null || { echo "SKIP: no curl"; exit 0; }
command -v sqlite3 >/dev/null || { echo "SKIP: no sqlite3"; exit 0; }
# shellcheck source=lib/host.sh
source "$(dirname "$0")/lib/host.sh"
export HOME=$T/home
mkdir -p "$HOME"
start_host "$tzdev"
data=$T/com.tessaly.zoriv

start_serve "$tzdev"

python3 - "$url" "$data" "$host_pid" "$serve_base" "$serve_token" "$serve_pid" "$T" <<'PY'
import hashlib, json, os, subprocess, sys, urllib.request
url, data, host_pid, base, serve_token, serve_pid, tmp = sys.argv[1:8]
token = json.load(open(os.path.join(data, "mcp-rpc.json")))["token"]
fails = 0

def check(name, expected, actual):
    global fails
    if expected != actual:
        print(f"FAIL {name}\n  expected: {expected!r}\n  actual:   {actual!r}"[:2000])
        fails += 1

def post(address, body, headers):
    req = urllib.request.Request(address, data=json.dumps(body).encode(), headers={
        "Content-Type": "application/json", **headers})
    try:
        with urllib.request.urlopen(req, timeout=60) as r:
            return json.loads(r.read())
    except urllib.error.HTTPError as e:
        return json.loads(e.read())

def rpc(tool, args):
    return post(url, {"tool": tool, "args": args, "source": "cli"}, {"Authorization": "Bearer " + token})

def command(name, args):
    return post(f"{base}/__ipc/{name}", args, {"X-TZ-Token": serve_token})

def digest(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()

def deleted_descriptors(pid):
    out = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        # Only the data folder counts: a descriptor inherited from whatever started the test (ctest's own log,
        # removed when it rotates) is not the program's.
        if target.endswith("(deleted)") and target.startswith(os.path.realpath(data) + "/"):
            out.append(target)
    return out

own = ["master.key", "app.db", "mcp-rpc.json"]
before = {name: digest(os.path.join(data, name)) for name in own}

work = rpc("create_project", {"title": "甲"})["data"]["id"]
chapter = rpc("create_chapter", {"projectId": work, "title": "第一章"})["data"]["id"]
shot = rpc("create_storyboard_shot", {"projectId": work, "chapterId": chapter})["data"]["id"]

user = os.path.join(tmp, "user")
os.makedirs(user)
os.symlink(os.path.join(data, "master.key"), os.path.join(user, "key-link.mp4"))
os.link(os.path.join(data, "master.key"), os.path.join(user, "key-hardlink.mp4"))
own_text = "参数无效: 不能读取本程序自己的数据文件（数据库、密钥、端点文件或日志）"
sources = [(os.path.join(data, name), own_text) for name in own] + [
    (data + "/./" + "/master.key", own_text),
    (os.path.join(user, "key-link.mp4"), own_text),
    (os.path.join(user, "key-hardlink.mp4"), own_text),
    ("/proc/self/environ", "参数无效: 不能读取系统目录 /proc、/sys、/dev 下的文件"),
]

# ---- imports of the program's own files: the copy chain stops at its first step ----
for src, text in sources:
    r = rpc("import_shot_video", {"shotId": shot, "srcPath": src})
    if os.path.realpath(src).startswith(os.path.realpath(data) + os.sep):
        # An outside client is refused every file of the data folder but the media, before anything opens it.
        check(f"MCP import of {src}", (False, "denied", True),
              (r.get("ok"), r.get("kind"), r.get("error", "").startswith("不能读取数据目录中媒体文件夹以外的文件")))
    else:
        check(f"MCP import of {src}", {"ok": False, "kind": "error", "error": text}, r)
    r = command("import_shot_video", {"shotId": shot, "srcPath": src})
    check(f"command import of {src}", (False, text), (r.get("ok"), r.get("error", {}).get("message")))
    r = command("material_add", {"srcPath": src})
    check(f"material_add of {src}", (False, text), (r.get("ok"), r.get("error", {}).get("message")))
check("no clip was imported", [], [f for _, _, fs in os.walk(os.path.join(data, "storyboard_videos")) for f in fs]
      if os.path.isdir(os.path.join(data, "storyboard_videos")) else [])

# ---- the database read through the preview, in both programs ----
for name, call, pid in (("MCP", lambda a: rpc("import_split_preview", a), host_pid),
                        ("command", lambda a: command("import_split_preview", a), serve_pid)):
    r = call({"path": os.path.join(data, "app.db"), "rule": "blank"})
    check(f"{name} preview of app.db refused", False, r.get("ok"))
    # A second program writes and closes the database; with the locks of the running programs in place it
    # leaves the log where they still write.
    subprocess.run(["sqlite3", os.path.join(data, "app.db"),
                    f"INSERT INTO project (title) VALUES ('第二个程序 {name}');"], check=True)
    rpc("create_project", {"title": f"之后 {name}"})
    check(f"{name} program holds no deleted file", [], deleted_descriptors(pid))
titles = subprocess.run(["sqlite3", os.path.join(data, "app.db"), "SELECT title FROM project ORDER BY id"],
                        capture_output=True, text=True, check=True).stdout.split()
check("every write is in the database", ["甲", "第二个程序", "MCP", "之后", "MCP", "第二个程序", "command",
                                          "之后", "command"], titles)

# ---- exports over the program's files ----
illegal = "参数无效: 非法的导出路径"
for name in own:
    dest = os.path.join(data, name)
    check(f"command export_novel to {name}", (False, illegal), (lambda r: (r.get("ok"), r.get("error", {}).get("message")))(
        command("export_novel", {"projectId": work, "format": "txt", "dest": dest, "options": {}})))
    check(f"command export_project_package to {name}", (False, illegal), (lambda r: (r.get("ok"), r.get("error", {}).get("message")))(
        command("export_project_package", {"projectId": work, "dest": dest, "includeMedia": True})))
    check(f"MCP export_novel to {name}", {"ok": False, "kind": "error", "error": illegal},
          rpc("export_novel", {"projectId": work, "format": "txt", "dest": dest}))
    check(f"MCP export_project_package to {name}", {"ok": False, "kind": "error", "error": illegal},
          rpc("export_project_package", {"projectId": work, "dest": dest}))
check("the program's files are unchanged", before, {name: digest(os.path.join(data, name)) for name in own})

# ---- what an outside client may not name ----
home = os.environ["HOME"]
for dest, text in ((os.path.join(home, ".bash_aliases"), "参数无效: 不能导出到主目录下的隐藏文件或隐藏目录"),
                   (os.path.join(home, ".ssh", "authorized_keys"), "参数无效: 不能导出到主目录下的隐藏文件或隐藏目录"),
                   ("relative.txt", "参数无效: 导出路径必须是绝对路径")):
    check(f"MCP export to {dest}", {"ok": False, "kind": "error", "error": text},
          rpc("export_novel", {"projectId": work, "format": "txt", "dest": dest}))
check("nothing was written in the home folder", [], os.listdir(home))
sys.exit(1 if fails else 0)
PY
echo "own files ok"
