#!/usr/bin/env python3
"""The MCP endpoint as outside AI clients use it, end to end on this machine.

    python3 bench/mcp_host.py [build-folder] [calls, default 200]

Starts `tz-dev host` on a fresh data folder holding one work of 1,000 chapters of 3,000 characters, then:
  1. round trip through the bridge program (tessaly-comic-mcp): an MCP session makes `calls` tools/call of a
     read tool (get_project) one after another on its one connection; median and 90th percentile;
  2. a read tool (get_project) and list_chapters of the long work through the bridge, each beside the same
     call asked of the host directly (a kept-alive connection), call by call alternately, each timed until its
     reply is in hand and until the client has decoded it, in 7 rounds of a fresh bridge and connection; the
     ratios of the two in the median round and in every round, and the size of the listing's reply;
  3. `calls` simultaneous curl processes posting to the endpoint at once: how many are answered, and when the
     last one is.
Prints one line per figure. Nothing is asserted: the figures are for the record.
"""
import http.client
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
calls = int(sys.argv[2]) if len(sys.argv) > 2 else 200
ROUNDS = 7
ROUND_CALLS = 30
tz_dev = os.path.join(build, "tz-dev")
bridge = os.path.join(build, "tessaly-comic-mcp")
for program in (tz_dev, bridge):
    if not os.access(program, os.X_OK):
        sys.exit(f"bench/mcp_host.py: {program} is not built")

work = tempfile.mkdtemp(prefix="tz-bench-mcp-")
env = dict(os.environ, XDG_DATA_HOME=work, HOME=work, TZ="UTC")
host = None
session = None


def invoke(name, payload):
    out = subprocess.run([tz_dev, "invoke", name, json.dumps(payload, ensure_ascii=False)], env=env,
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out.strip().splitlines()[-1])["data"]


def fill_long_work(chapters, chars):
    project = invoke("create_project", {"input": {"title": "千章之书"}})
    line = "雪夜里，他推开门，风卷着雪扑进屋来。灯火摇了摇，又稳住了。\n"
    text = (line * (chars // len(line) + 1))[:chars]
    script = os.path.join(work, "fill.txt")
    with open(script, "w", encoding="utf-8") as f:
        for i in range(chapters):
            payload = {"input": {"project_id": project, "title": f"第{i + 1}章", "content": text}}
            f.write("create_chapter " + json.dumps(payload, ensure_ascii=False) + "\n")
    subprocess.run([tz_dev, "script", script], env=env, stdout=subprocess.DEVNULL, check=True)
    return project


class Session:
    """One MCP session with the bridge over its standard input and output."""

    def __init__(self, endpoint_file):
        self.proc = subprocess.Popen([bridge], env=dict(env, TESSALYCOMIC_RPC_ENDPOINT=endpoint_file),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     bufsize=65536)  # reads of 64 KiB, as Node's stdio streams read
        self.next_id = 1
        self.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                    "clientInfo": {"name": "bench", "version": "1"}})
        self.send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def send(self, message):
        self.proc.stdin.write((json.dumps(message, ensure_ascii=False) + "\n").encode())
        self.proc.stdin.flush()

    def request(self, method, params, timings=None):
        rid = self.next_id
        self.next_id += 1
        start = time.perf_counter()
        self.send({"jsonrpc": "2.0", "id": rid, "method": method, "params": params})
        while True:
            line = self.proc.stdout.readline()
            received = time.perf_counter()
            if not line:
                raise RuntimeError("the bridge ended")
            reply = json.loads(line)
            if reply.get("id") == rid:
                if timings is not None:
                    timings.append((received - start, time.perf_counter() - start))
                return reply

    def tool(self, name, arguments):
        """(seconds until the reply line was read, seconds until it was also decoded, the tool text)"""
        timings = []
        reply = self.request("tools/call", {"name": name, "arguments": arguments}, timings)
        result = reply["result"]
        if result.get("isError"):
            raise RuntimeError(result["content"][0]["text"])
        return timings[0][0], timings[0][1], result["content"][0]["text"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def ms(seconds):
    return f"{seconds * 1000:.2f} ms"


try:
    project = fill_long_work(1000, 3000)
    host = subprocess.Popen([tz_dev, "host"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    url = host.stdout.readline().strip()
    if not url.startswith("http://127.0.0.1:"):
        sys.exit("bench/mcp_host.py: the host did not start")
    endpoint_file = os.path.join(work, "com.tessaly.zoriv", "mcp-rpc.json")
    with open(endpoint_file, encoding="utf-8") as f:
        token = json.load(f)["token"]

    session = Session(endpoint_file)
    session.tool("get_project", {"project_id": project})  # warm-up
    trivial = [session.tool("get_project", {"project_id": project})[1] for _ in range(calls)]
    trivial_median = statistics.median(trivial)
    print(f"bridge round trip, get_project, {calls} calls on one connection: median {ms(trivial_median)}, "
          f"p90 {ms(statistics.quantiles(trivial, n=10)[-1])}, max {ms(max(trivial))}")

    session.close()
    session = None

    # The listing through the bridge and asked of the host directly, alternately, so that both meet the same
    # moments of a busy machine. Each is timed twice: until its reply is in hand, and until the client has
    # also decoded it (through the bridge one JSON line whose text is the data printed; from the host the
    # data itself). A run of a machine's threads lands on processors that stay faster or slower for the whole
    # run, so the comparison is made in several rounds, each with a bridge and a connection of its own, and
    # the median round is the figure.
    port = int(url.rsplit(":", 1)[1].split("/", 1)[0])
    listing_body = json.dumps({"tool": "list_chapters", "args": {"projectId": project}, "source": "bench"})
    read_body = json.dumps({"tool": "get_project", "args": {"id": project}, "source": "bench"})
    headers = {"Content-Type": "application/json", "Authorization": f"Bearer {token}"}

    def ask_host(conn, body=listing_body):
        start = time.perf_counter()
        conn.request("POST", "/mcp-rpc", body, headers)
        raw = conn.getresponse().read()
        received = time.perf_counter()
        answer = json.loads(raw)
        decoded = time.perf_counter()
        if not answer.get("ok"):
            raise RuntimeError(answer)
        return received - start, decoded - start

    med = statistics.median
    rounds = []
    reply_bytes = 0
    for _ in range(ROUNDS):
        session = Session(endpoint_file)
        conn = http.client.HTTPConnection("127.0.0.1", port)
        session.tool("list_chapters", {"project_id": project})
        ask_host(conn)
        one_bridge, one_host = [], []
        for _ in range(ROUND_CALLS):
            one_bridge.append(session.tool("get_project", {"project_id": project})[1])
            one_host.append(ask_host(conn, read_body)[1])
        bridge_read, bridge_decoded, host_read, host_decoded = [], [], [], []
        for _ in range(ROUND_CALLS):
            read, decoded, text = session.tool("list_chapters", {"project_id": project})
            bridge_read.append(read)
            bridge_decoded.append(decoded)
            reply_bytes = len(text.encode())
            read, decoded = ask_host(conn)
            host_read.append(read)
            host_decoded.append(decoded)
        conn.close()
        session.close()
        session = None
        rounds.append({"bridge_read": med(bridge_read), "bridge_decoded": med(bridge_decoded),
                       "host_read": med(host_read), "host_decoded": med(host_decoded),
                       "bridge_one": med(one_bridge), "host_one": med(one_host)})

    def median_round(key):
        """The median round by the ratio of the bridge to the host for one timing, and every round's ratio."""
        ratios = sorted((r[f"bridge_{key}"] / r[f"host_{key}"], r) for r in rounds)
        return ratios[len(ratios) // 2], [f"{ratio:.2f}" for ratio, _ in ratios]

    (one_ratio, one_round), one_ratios = median_round("one")
    print(f"get_project through the bridge: median {ms(one_round['bridge_one'])}; asked of the host directly: "
          f"{ms(one_round['host_one'])}; through the bridge {one_ratio:.2f}x the host (the median of {ROUNDS} rounds "
          f"of {ROUND_CALLS} calls each, call by call alternately in one session; every round: "
          f"{', '.join(one_ratios)}; load {os.getloadavg()[0]:.1f})")
    (decoded_ratio, decoded_round), decoded_ratios = median_round("decoded")
    (read_ratio, read_round), read_ratios = median_round("read")
    print(f"list_chapters of 1,000 x 3,000 characters through the bridge: median {ms(decoded_round['bridge_decoded'])}"
          f", {ms(decoded_round['bridge_decoded'] - trivial_median)} beyond the trivial call; tool text "
          f"{reply_bytes / 1e6:.2f} MB")
    print(f"list_chapters of the same work from the host directly: median {ms(decoded_round['host_decoded'])}; "
          f"through the bridge {decoded_ratio:.2f}x the host (the median of {ROUNDS} rounds of {ROUND_CALLS} calls "
          f"each; every round: {', '.join(decoded_ratios)})")
    print(f"  until the reply is in hand: bridge {ms(read_round['bridge_read'])}, host {ms(read_round['host_read'])}"
          f", {read_ratio:.2f}x (every round: {', '.join(read_ratios)}); the client's decoding in that round: "
          f"bridge {ms(read_round['bridge_decoded'] - read_round['bridge_read'])}, "
          f"host {ms(read_round['host_decoded'] - read_round['host_read'])}")

    # Simultaneous callers, each its own curl process and connection.
    body = json.dumps({"tool": "list_projects", "args": {}, "source": "bench"})
    argv = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{time_total}\n", "-m", "40", "-X", "POST",
            "-H", "Content-Type: application/json", "-H", f"Authorization: Bearer {token}", "--data", body, url]
    start = time.perf_counter()
    procs = [subprocess.Popen(argv, stdout=subprocess.PIPE, text=True) for _ in range(calls)]
    answers = [p.communicate()[0].split() for p in procs]
    wall = time.perf_counter() - start
    ok = sum(1 for a in answers if a and a[0] == "200")
    slowest = max((float(a[1]) for a in answers if len(a) == 2), default=0.0)
    print(f"{calls} simultaneous curl calls: {ok} answered with 200, slowest {slowest * 1000:.0f} ms, "
          f"all done in {wall * 1000:.0f} ms")
finally:
    if session:
        session.proc.kill()
    if host:
        host.terminate()
        host.wait(timeout=10)
    shutil.rmtree(work, ignore_errors=True)
