#!/usr/bin/env bash
# A novel import and a batch import killed outright (kill -9) the moment their work's row shows in the
# database, then a start: every work there has all its chapters (a kill leaves the whole work or nothing,
# never a work without chapters).
set -euo pipefail
tzdev=$1
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

PYTHONPATH="$(dirname "$0")/lib" python3 - "$tzdev" "$T" <<'PY'
import json, os, signal, sqlite3, subprocess, sys, time
from tzcli import Cli
tzdev, home = sys.argv[1:3]
c = Cli(tzdev, "", home)
c.data_of("list_projects", {})  # creates the database

# 8,000 chapters of 1,500 characters: the chapters take a while to write after the work's row.
CHAPTERS = 8000
body = ("雪夜里，他推开门，风卷着雪扑进屋来。灯火摇了摇，又稳住了。\n" * 50)[:1500]
novel = os.path.join(home, "长篇.txt")
with open(novel, "w") as f:
    for i in range(1, CHAPTERS + 1):
        f.write(f"第{i}章 雪\n{body}\n")


def works():
    db = sqlite3.connect(os.path.join(c.data, "app.db"), timeout=10)
    try:
        return db.execute("SELECT p.id, (SELECT COUNT(*) FROM chapter WHERE project_id = p.id) FROM project p "
                          "ORDER BY p.id").fetchall()
    finally:
        db.close()


def killed_when_row_shows(name, args):
    before = len(works())
    p = subprocess.Popen([tzdev, "invoke", name, json.dumps(args, ensure_ascii=False)],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    end = time.time() + 120
    seen = False
    while time.time() < end and p.poll() is None:
        try:
            if len(works()) > before:
                seen = True
                break
        except sqlite3.OperationalError:
            pass
        time.sleep(0.002)
    os.kill(p.pid, signal.SIGKILL) if p.poll() is None else None
    p.wait()
    return seen


for name, args in [
    ("import_novel", {"title": "长篇", "path": novel, "rule": "chapter"}),
    ("batch_import", {"req": {"rule": "chapter", "items": [{"source": novel, "title": "批量长篇"}]}}),
]:
    killed_when_row_shows(name, args)
    # A start: the program opens the database again and lists the works.
    listed = c.data_of("list_projects", {})
    counts = dict(works())
    empty = [p["id"] for p in listed if counts.get(p["id"], 0) == 0]
    c.check(f"{name}: no work without chapters after a kill", [], empty)
    partial = [i for i, n in counts.items() if n not in (0, CHAPTERS)]
    c.check(f"{name}: no work with part of its chapters", [], partial)

sys.exit(1 if c.fails else 0)
PY
