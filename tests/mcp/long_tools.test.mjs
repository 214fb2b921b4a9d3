// The long media tools through the built bridge and the official MCP client, against `tz-dev host` and the
// fake-provider program: the chapter batches and the film answer as soon as their job starts, the listing
// tools show the rows finishing, and a reply too long for one message fails its call without ending the
// session.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const bridge = process.env.TZ_MCP_BINARY;
const tzDev = process.env.TZ_DEV_BINARY;
assert.ok(bridge, "TZ_MCP_BINARY must name the built bridge");
assert.ok(tzDev, "TZ_DEV_BINARY must name the built tz-dev");
const fakeProvider = path.join(path.dirname(tzDev), "tools", "fake-provider", "fake-provider");

const SHOTS = 13;
let dir;
let env;
let host;
let fake;
let client;
let projectId;
let chapterId;
let bigChapterId;
let filmChapterId;

function invoke(command, args) {
  const out = execFileSync(tzDev, ["invoke", command, JSON.stringify(args)], { env, encoding: "utf8" });
  const reply = JSON.parse(out.trim().split("\n").pop());
  assert.equal(reply.ok, true, `${command}: ${JSON.stringify(reply)}`);
  return reply.data;
}

async function firstLine(child, name) {
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`${name} ended (${code}): ${stderr}`)));
  });
}

function data(result) {
  assert.equal(result.isError, false, JSON.stringify(result.content));
  return JSON.parse(result.content[0].text);
}

async function call(name, args) {
  return data(await client.callTool({ name, arguments: args }));
}

// Polls `probe` (every 200 ms, at most `seconds`) until it answers true.
async function until(probe, seconds, what) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    if (await probe()) return;
    assert.ok(Date.now() < end, `still waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "tz-mcp-long-"));
  env = { ...process.env, XDG_DATA_HOME: dir, HOME: dir, TZ: "UTC", TZ_DEV_PAUSE_MS: "20" };
  const clip = path.join(dir, "clip.mp4");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=720x1280:rate=25", "-t", "1",
                          "-pix_fmt", "yuv420p", clip]);
  fake = spawn(fakeProvider, ["--clip", clip], { stdio: ["ignore", "pipe", "pipe"] });
  const base = await firstLine(fake, "fake-provider");

  projectId = invoke("create_project", { input: { title: "长任务" } });
  chapterId = invoke("create_chapter", { input: { project_id: projectId, title: "第一章" } });
  for (const [kind, endpoint] of [["image", `${base}/v1`], ["video", `${base}/ark/api/v3`]]) {
    invoke("create_provider", { input: { name: kind, endpoint, model: "m", kind, api_key: `sk-${kind}-0043` } });
  }
  // Each clip stays "running" for 40 status queries: the batch takes seconds, its answer must not.
  for (let i = 1; i <= SHOTS; i++) {
    invoke("create_storyboard_shot", {
      input: { project_id: projectId, chapter_id: chapterId, image_prompt: `第${i}镜`, action: "行走 fake:polls=40" },
    });
  }
  // The film is made of a chapter of two clips imported as they are.
  filmChapterId = invoke("create_chapter", { input: { project_id: projectId, title: "成片章" } });
  for (let i = 1; i <= 2; i++) {
    const shotId = invoke("create_storyboard_shot", {
      input: { project_id: projectId, chapter_id: filmChapterId, image_prompt: `成片第${i}镜` },
    });
    invoke("import_shot_video", { shotId, srcPath: clip });
  }
  // A chapter of 4 million characters: its record is some 12 MB.
  const script = path.join(dir, "big.txt");
  const content = "雪".repeat(4_000_000);
  fs.writeFileSync(script, `create_chapter ${JSON.stringify({ input: { project_id: projectId, title: "长章", content } })}\n`);
  const made = execFileSync(tzDev, ["script", script], { env, encoding: "utf8", maxBuffer: 64 << 20 });
  bigChapterId = JSON.parse(made.trim().split("\n").pop()).data;

  host = spawn(tzDev, ["host"], { env, stdio: ["ignore", "pipe", "pipe"] });
  await firstLine(host, "tz-dev host");
  const transport = new StdioClientTransport({
    command: bridge,
    args: [],
    env: { PATH: process.env.PATH, TESSALYCOMIC_RPC_ENDPOINT: path.join(dir, "com.tessaly.zoriv", "mcp-rpc.json") },
    stderr: "pipe",
  });
  client = new Client({ name: "tz-long-tools-test", version: "1.0.0" });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
  for (const child of [host, fake]) {
    if (child && child.exitCode === null) {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await ended;
    }
  }
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

async function tasks(kind) {
  const rows = await call("list_chapter_media_tasks", { chapter_id: chapterId });
  return rows.filter((t) => t.kind === kind);
}

test("chapter batches and the film answer at once; the listing tools show them finish", async () => {
  let started = Date.now();
  const images = await call("generate_chapter_images", { chapter_id: chapterId });
  console.log(`generate_chapter_images answered in ${Date.now() - started} ms`);
  assert.equal(images.ok, true);
  await until(async () => (await tasks("image")).filter((t) => t.status === "done").length === SHOTS, 120,
              "the pictures");

  started = Date.now();
  const videos = await call("generate_chapter_videos", { chapter_id: chapterId });
  console.log(`generate_chapter_videos answered in ${Date.now() - started} ms`);
  assert.deepEqual(videos, {
    note: "已提交本章逐镜图生视频任务，用 list_chapter_media_tasks 轮询 status / result_absolute_path",
    ok: true,
  });
  // Thirteen clips of forty polls each cannot all be done when the answer comes.
  assert.ok((await tasks("video")).filter((t) => t.status === "done").length < SHOTS);
  await until(async () => (await tasks("video")).filter((t) => t.status === "done").length === SHOTS, 240,
              "the clips");
  for (const t of await tasks("video")) assert.ok(fs.existsSync(t.result_absolute_path), t.result_absolute_path);

  started = Date.now();
  const film = await call("generate_chapter_film", { project_id: projectId, chapter_id: filmChapterId });
  console.log(`generate_chapter_film answered in ${Date.now() - started} ms`);
  assert.equal(film.status, "running");
  assert.equal(film.result_absolute_path, undefined);
  let row;
  await until(async () => {
    row = (await call("list_film_tasks", { chapter_id: filmChapterId })).find((f) => f.id === film.id);
    return row && row.status !== "running";
  }, 600, "the film");
  assert.equal(row.status, "done", JSON.stringify(row));
  assert.ok(fs.existsSync(row.result_absolute_path));
});

test("a reply past 8 MiB fails its call with its size and the session goes on", async () => {
  const big = await client.callTool({ name: "get_chapter", arguments: { chapter_id: bigChapterId } });
  assert.equal(big.isError, true);
  assert.match(big.content[0].text, /8 MiB/);
  // The refusal tells the client how to read the same data in pages.
  assert.match(big.content[0].text, /get_chapter 传 offset \/ limit/);
  const listed = await call("list_chapters", { project_id: projectId });
  assert.ok(listed.some((c) => c.id === bigChapterId));
});
