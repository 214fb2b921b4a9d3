#!/usr/bin/env python3
"""Writing tools and client set-up of the MCP endpoint, timed end to end on this machine.

    python3 bench/mcp_tools.py [build-folder] [runs, default 10]

Starts `tz-dev host` on a fresh data folder and posts to it as a client does (token, JSON envelope):
  1. save_storyboard_from_draft of 1,000 drafts replacing a chapter's 1,000 live shots (one transaction);
  2. update_chapter_content of 300,000 characters (its "ai_revise" version of the old text included);
  3. list_projects answered while 20 AI calls wait on a slow chat provider (fake-provider, 4 s per answer):
     median and 99th percentile of 200 calls;
  4. setup_mcp_for_client for Claude Code over a 20 MB ~/.claude.json, through `tz-dev invoke`, with the cost of
     a trivial invoke (list_mcp_tokens) beside it.
Prints one line per figure, medians of `runs`. Nothing is asserted: the figures are for the record.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

build = sys.argv[1] if len(sys.argv) > 1 else "build"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
tz_dev = os.path.join(build, "tz-dev")
fake_program = os.path.join(build, "tools", "fake-provider", "fake-provider")
for program in (tz_dev, fake_program):
    if not os.access(program, os.X_OK):
        sys.exit(f"bench/mcp_tools.py: {program} is not built")

work = tempfile.mkdtemp(prefix="tz-bench-mcptools-")
env = dict(os.environ, XDG_DATA_HOME=work, HOME=work, TZ="UTC")
procs = []


def invoke(name, payload):
    start = time.perf_counter()
    out = subprocess.run([tz_dev, "invoke", name, json.dumps(payload, ensure_ascii=False)], env=env,
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out.strip().splitlines()[-1])["data"], time.perf_counter() - start


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


class Host:
    def __init__(self):
        self.proc = subprocess.Popen([tz_dev, "host"], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        procs.append(self.proc)
        self.url = self.proc.stdout.readline().strip()
        threading.Thread(target=lambda: self.proc.stdout.read(), daemon=True).start()  # event lines
        with open(os.path.join(work, "com.tessaly.zoriv", "mcp-rpc.json"), encoding="utf-8") as f:
            self.token = json.load(f)["token"]

    def call(self, tool, args):
        body = json.dumps({"tool": tool, "args": args, "source": "bench"}, ensure_ascii=False).encode()
        req = urllib.request.Request(self.url, data=body, method="POST", headers={
            "Content-Type": "application/json", "Authorization": f"Bearer {self.token}"})
        start = time.perf_counter()
        with urllib.request.urlopen(req, timeout=120) as r:
            reply = json.loads(r.read())
        elapsed = time.perf_counter() - start
        if not reply.get("ok"):
            raise RuntimeError(f"{tool}: {reply}")
        return elapsed, reply["data"]


try:
    project, _ = invoke("create_project", {"input": {"title": "基准"}})
    chapter, _ = invoke("create_chapter", {"input": {"project_id": project, "title": "第一章", "content": "起"}})
    host = Host()

    drafts = [{"scene": f"场景{i}", "action": "他推门而入，风雪扑面。", "dialogue": "来了。",
               "characters": ["林", "周"], "image_prompt": "【远景】 雪夜小镇"} for i in range(1000)]
    args = {"projectId": project, "chapterId": chapter, "drafts": drafts}
    host.call("save_storyboard_from_draft", args)
    saves = [host.call("save_storyboard_from_draft", args)[0] for _ in range(runs)]
    trivial = [host.call("get_project", {"id": project})[0] for _ in range(runs)]
    print(f"save_storyboard_from_draft, 1,000 drafts replacing 1,000 shots: median {ms(statistics.median(saves))} "
          f"(a trivial call {ms(statistics.median(trivial))})")

    line = "雪夜里，他推开门，风卷着雪扑进屋来。灯火摇了摇，又稳住了。\n"
    text = (line * (300000 // len(line) + 1))[:300000]
    updates = [host.call("update_chapter_content", {"id": chapter, "content": text})[0] for _ in range(runs)]
    print(f"update_chapter_content of 300,000 characters: median {ms(statistics.median(updates))}")

    # A chat provider that takes 4 s per answer, and 20 summaries waiting on it.
    script = os.path.join(work, "slow.json")
    completion = {"choices": [{"index": 0, "message": {"role": "assistant", "content": "摘要"},
                               "finish_reason": "stop"}]}
    with open(script, "w", encoding="utf-8") as f:
        json.dump([{"json": completion, "head_delay_ms": 4000} for _ in range(20)], f)
    fake = subprocess.Popen([fake_program, "--script", script], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    procs.append(fake)
    base = fake.stdout.readline().strip()
    invoke("create_provider", {"input": {"name": "slow", "endpoint": base + "/v1", "model": "m", "kind": "chat",
                                         "enabled": True, "is_default": True, "api_key": "sk-bench"}})
    held = [threading.Thread(target=host.call, args=("ai_summarize_chapter", {"chapterId": chapter}))
            for _ in range(20)]
    for t in held:
        t.start()
    time.sleep(0.5)
    listed = [host.call("list_projects", {})[0] for _ in range(200)]
    p99 = statistics.quantiles(listed, n=100)[-1]
    print(f"list_projects while 20 AI calls are held open: median {ms(statistics.median(listed))}, p99 {ms(p99)}")
    for t in held:
        t.join()

    # Claude Code's own file grows with its history; the set-up reads and rewrites it whole.
    history = [{"display": "雪夜" * 40, "pastedContents": {}, "n": i} for i in range(60000)]
    claude = {"numStartups": 3, "projects": {"/home/u/repo": {"history": history}}}
    blob = json.dumps(claude, ensure_ascii=False)
    while len(blob.encode()) < 20 * 1024 * 1024:
        claude["projects"][f"/home/u/r{len(claude['projects'])}"] = {"history": history[:5000]}
        blob = json.dumps(claude, ensure_ascii=False)
    with open(os.path.join(work, ".claude.json"), "w", encoding="utf-8") as f:
        f.write(blob)
    setups = [invoke("setup_mcp_for_client", {"input": {"client": "claude_code"}})[1] for _ in range(runs)]
    baseline = [invoke("list_mcp_tokens", {})[1] for _ in range(runs)]
    size = os.path.getsize(os.path.join(work, ".claude.json")) / 1e6
    print(f"setup_mcp_for_client over a {size:.1f} MB ~/.claude.json: median {ms(statistics.median(setups))} "
          f"per tz-dev invoke, {ms(statistics.median(setups) - statistics.median(baseline))} beyond a trivial invoke")
finally:
    for p in procs:
        p.terminate()
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
    shutil.rmtree(work, ignore_errors=True)
