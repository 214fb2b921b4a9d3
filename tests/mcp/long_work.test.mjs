// Drives the built tessaly-comic-mcp with the official MCP client against the desktop program's real endpoint,
// served headless by `tz-dev host`, on a work long enough that its whole text would not fit in one reply.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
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

const CHAPTERS = 2000;
const CHARS = 3000; // 2,000 chapters of 3,000 Chinese characters: about 18 MB of text
let dir;
let env;
let host;
let endpointFile;
let projectId;

function invoke(name, payload) {
  const run = spawnSync(tzDev, ["invoke", name, JSON.stringify(payload)], { env, encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout.trim().split("\n").pop()).data;
}

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "tz-mcp-host-"));
  env = { ...process.env, XDG_DATA_HOME: dir, HOME: dir, TZ: "UTC" };
  projectId = invoke("create_project", { input: { title: "两千章" } });
  const line = "雪夜里，他推开门，风卷着雪扑进屋来。灯火摇了摇，又稳住了。\n";
  const text = line.repeat(Math.ceil(CHARS / line.length)).slice(0, CHARS);
  const script = path.join(dir, "fill.txt");
  const lines = [];
  for (let i = 1; i <= CHAPTERS; i++) {
    lines.push(`create_chapter ${JSON.stringify({ input: { project_id: projectId, title: `第${i}章`, content: text } })}`);
  }
  fs.writeFileSync(script, lines.join("\n") + "\n");
  const filled = spawnSync(tzDev, ["script", script], { env, stdio: ["ignore", "ignore", "pipe"] });
  assert.equal(filled.status, 0, String(filled.stderr));

  host = spawn(tzDev, ["host"], { env, stdio: ["ignore", "pipe", "pipe"] });
  const url = await new Promise((resolve, reject) => {
    readline.createInterface({ input: host.stdout }).once("line", resolve);
    host.once("exit", (code) => reject(new Error(`tz-dev host ended (${code})`)));
  });
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/mcp-rpc$/);
  endpointFile = path.join(dir, "com.tessaly.zoriv", "mcp-rpc.json");
});

after(() => {
  host?.kill();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test("list_chapters of a 2,000-chapter work answers every chapter without its text, under 1 MB", async () => {
  const transport = new StdioClientTransport({
    command: bridge,
    args: [],
    env: { ...env, TESSALYCOMIC_RPC_ENDPOINT: endpointFile },
    stderr: "pipe",
  });
  const client = new Client({ name: "tz-host-test", version: "1.0.0" });
  await client.connect(transport);
  try {
    const listed = await client.callTool({ name: "list_chapters", arguments: { project_id: projectId } });
    assert.equal(listed.isError, false);
    const text = listed.content[0].text;
    assert.ok(Buffer.byteLength(text) < 1_000_000, `reply of ${Buffer.byteLength(text)} bytes`);
    const chapters = JSON.parse(text);
    assert.equal(chapters.length, CHAPTERS);
    assert.deepEqual(Object.keys(chapters[0]), [
      "created_at",
      "id",
      "order_index",
      "outline",
      "project_id",
      "summary",
      "title",
      "updated_at",
      "volume",
      "word_count",
    ]);
    assert.equal(chapters[CHAPTERS - 1].title, `第${CHAPTERS}章`);
    assert.equal(chapters[CHAPTERS - 1].word_count, CHARS - Math.floor(CHARS / 30));

    // The session is still open, and a chapter's text is one call away.
    const one = await client.callTool({ name: "get_chapter", arguments: { chapter_id: chapters[7].id } });
    assert.equal(one.isError, false);
    const chapter = JSON.parse(one.content[0].text);
    assert.equal(chapter.title, "第8章");
    assert.equal([...chapter.content].length, CHARS);
  } finally {
    await client.close();
  }
});
