// Drives the built tessaly-comic-mcp with the official MCP client against the desktop program's real endpoint,
// served headless by `tz-dev host`, on a work long enough that its whole text would not fit in one reply, a
// work of 60,000 chapters whose list does not either, and a chapter of 4 million characters: both are read
// whole in pages.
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
const MANY = 60000;
const LONG_CHARS = 4_000_000;
let manyId;
let longText;
let longChapterId;

function invoke(name, payload) {
  const run = spawnSync(tzDev, ["invoke", name, JSON.stringify(payload)], {
    env,
    encoding: "utf8",
    maxBuffer: 1 << 30,
  });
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

  // 60,000 short chapters, and one chapter of 4,000,000 characters, each a novel file imported.
  const many = path.join(dir, "六万章.txt");
  const manyLines = [];
  for (let i = 1; i <= MANY; i++) manyLines.push(`第${i}章 雪\n${"风卷着雪扑进屋来。".repeat(3)}`);
  fs.writeFileSync(many, manyLines.join("\n") + "\n");
  manyId = invoke("import_novel", { title: "六万章", path: many, rule: "chapter" });
  const paragraph = "雪夜里，他推开门，风卷着雪扑进屋来。灯火摇了摇，又稳住了。\n";
  longText = paragraph.repeat(Math.ceil(LONG_CHARS / [...paragraph].length)).slice(0, LONG_CHARS - 1) + "终";
  assert.equal([...longText].length, LONG_CHARS);
  fs.writeFileSync(path.join(dir, "长章.txt"), `第一章 长夜\n${longText}\n`);
  const longWork = invoke("import_novel", { title: "长章", path: path.join(dir, "长章.txt"), rule: "chapter" });
  longChapterId = invoke("list_chapters", { projectId: longWork })[0].id;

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
  const client = await connectBridge();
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

async function connectBridge() {
  const transport = new StdioClientTransport({
    command: bridge,
    args: [],
    env: { ...env, TESSALYCOMIC_RPC_ENDPOINT: endpointFile },
    stderr: "pipe",
  });
  const client = new Client({ name: "tz-host-test", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

test("a 60,000-chapter work is listed whole in pages; the list in one reply is refused naming the paging", async () => {
  const client = await connectBridge();
  try {
    const whole = await client.callTool({ name: "list_chapters", arguments: { project_id: manyId } });
    assert.equal(whole.isError, true);
    assert.match(whole.content[0].text, /list_chapters 传 offset \/ limit/);
    assert.match(whole.content[0].text, /get_chapter 传 offset \/ limit/);

    const seen = [];
    for (let offset = 0; ; ) {
      const page = await client.callTool({
        name: "list_chapters",
        arguments: { project_id: manyId, offset, limit: 7000 },
      });
      assert.equal(page.isError, false, page.content[0].text.slice(0, 300));
      const body = JSON.parse(page.content[0].text);
      assert.deepEqual(Object.keys(body), ["chapters", "limit", "offset", "total"]);
      assert.equal(body.total, MANY);
      assert.equal(body.offset, offset);
      if (body.chapters.length === 0) break;
      assert.equal(body.chapters[0].content, undefined);
      seen.push(...body.chapters);
      offset += body.chapters.length;
    }
    assert.equal(seen.length, MANY);
    assert.equal(new Set(seen.map((c) => c.id)).size, MANY);
    assert.deepEqual([seen[0].title, seen[MANY - 1].title], ["第1章 雪", `第${MANY}章 雪`]);
  } finally {
    await client.close();
  }
});

test("a chapter of 4 million characters is read whole in parts of its text", async () => {
  const client = await connectBridge();
  try {
    const whole = await client.callTool({ name: "get_chapter", arguments: { chapter_id: longChapterId } });
    assert.equal(whole.isError, true);
    assert.match(whole.content[0].text, /content_length/);

    let text = "";
    const PART = 1_000_000;
    for (let offset = 0; ; offset += PART) {
      const part = await client.callTool({
        name: "get_chapter",
        arguments: { chapter_id: longChapterId, offset, limit: PART },
      });
      assert.equal(part.isError, false, part.content[0].text.slice(0, 300));
      const chapter = JSON.parse(part.content[0].text);
      assert.equal(chapter.content_length, LONG_CHARS);
      assert.equal(chapter.content_offset, Math.min(offset, LONG_CHARS));
      assert.equal(chapter.title, "第一章 长夜");
      if (chapter.content === "") break;
      text += chapter.content;
    }
    assert.equal(text.length, longText.length);
    assert.ok(text === longText, "the parts join into the chapter's text");
  } finally {
    await client.close();
  }
});
