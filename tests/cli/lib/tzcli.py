# Helpers of the Python halves of command-line checks: tz-dev calls with their reply and event lines, the
# fake-provider program's request log, direct reads and writes of the test database, and named checks.
import json
import os
import sqlite3
import subprocess
import urllib.request


class Cli:
    def __init__(self, tzdev, base, tmp):
        self.tzdev, self.base, self.tmp = tzdev, base, tmp
        self.data = os.path.join(tmp, "com.tessaly.zoriv")
        self.fails = 0

    def check(self, name, expected, actual):
        if expected != actual:
            print(f"FAIL {name}\n  expected: {expected!r}\n  actual:   {actual!r}"[:3000])
            self.fails += 1

    def run(self, args, env=None, data_home=None):
        e = {**os.environ, **(env or {})}
        if data_home:
            e["XDG_DATA_HOME"] = data_home
        out = subprocess.run([self.tzdev, *args], capture_output=True, text=True, env=e).stdout
        lines = [json.loads(l) for l in out.splitlines() if l.startswith("{")]
        replies = [l for l in lines if "ok" in l]
        events = [l["payload"] for l in lines if l.get("event") == "media://task-progress"]
        return replies, events

    def invoke(self, name, args, env=None):
        """The reply ({"ok", "data" | "error"}) and the media events of one call, poll jobs included."""
        replies, events = self.run(["invoke", name, json.dumps(args, ensure_ascii=False)], env)
        return (replies[-1] if replies else {}), events

    def reply(self, name, args, env=None):
        """The reply alone."""
        return self.invoke(name, args, env)[0]

    def data_of(self, name, args, env=None):
        r, _ = self.invoke(name, args, env)
        if not r.get("ok"):
            raise RuntimeError(f"{name} failed: {r}")
        return r["data"]

    def script(self, lines, env=None):
        path = os.path.join(self.tmp, "script.txt")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return self.run(["script", path], env)

    def fake(self, path, body=None):
        req = urllib.request.Request(self.base + path, data=body, method="POST" if body is not None else "GET")
        with urllib.request.urlopen(req) as r:
            return json.loads(r.read())

    def reset_fake(self):
        self.fake("/__fake/reset", b"{}")

    def requests(self):
        return self.fake("/__fake/requests")

    def db(self):
        return sqlite3.connect(os.path.join(self.data, "app.db"))

    def sql(self, statement, params=()):
        with self.db() as c:
            return c.execute(statement, params).fetchall()

    # ---- records ----

    def work(self):
        project = self.data_of("create_project", {"input": {"title": "夜航"}})
        chapter = self.data_of("create_chapter", {"input": {"project_id": project, "title": "第一章"}})
        return project, chapter

    def shot(self, project, chapter, image=None, bytes_=None, **fields):
        """A shot; with `image` (a relative path) its picture file is written and the shot marked done."""
        shot = self.data_of("create_storyboard_shot",
                            {"input": {"project_id": project, "chapter_id": chapter, **fields}})
        if image:
            path = os.path.join(self.data, image)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(bytes_)
            self.sql("UPDATE storyboard_shot SET image_path = ?, status = 'done' WHERE id = ?", (image, shot))
        return shot

    def video_provider(self, endpoint, extra=None, key="sk-video-cli-0001"):
        """The one video provider: earlier ones are deleted."""
        for (pid,) in self.sql("SELECT id FROM api_provider WHERE kind = 'video'"):
            self.data_of("delete_provider", {"id": pid})
        inp = {"name": "视频", "endpoint": endpoint, "model": "vmodel", "kind": "video", "enabled": True,
               "is_default": True, "api_key": key}
        if extra is not None:
            inp["extra"] = extra
        return self.data_of("create_provider", {"input": inp})

    def rows(self, shot):
        return self.data_of("list_media_tasks_for_shot", {"shotId": shot, "kind": "video"})
