// Drives the built tessaly-comic-mcp with the official MCP client against the real MCP host (`tz-dev host`),
// over a data folder of its own: what the client sees is what the desktop program answers.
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

const TITLE = "雪中行";
let dir;
let env;
let host;
let endpointFile;
let projectId;

function invoke(command, args) {
  const out = execFileSync(tzDev, ["invoke", command, JSON.stringify(args)], { env, encoding: "utf8" });
  const reply = JSON.parse(out.trim().split("\n").pop());
  assert.equal(reply.ok, true, `${command}: ${JSON.stringify(reply)}`);
  return reply.data;
}

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "tz-mcp-host-"));
  env = { ...process.env, XDG_DATA_HOME: dir, HOME: path.join(dir, "home"), TZ: "UTC" };
  projectId = invoke("create_project", { input: { title: TITLE } });
  assert.equal(typeof projectId, "number");
  invoke("create_chapters_from_outline", { projectId, outline: "第一章 雪夜\n第二章 长街" });

  host = spawn(tzDev, ["host"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  host.stderr.on("data", (chunk) => (stderr += chunk));
  const url = await new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: host.stdout });
    lines.once("line", resolve);
    host.once("exit", (code) => reject(new Error(`tz-dev host ended (${code}): ${stderr}`)));
  });
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/mcp-rpc$/);
  endpointFile = path.join(dir, "com.tessaly.zoriv", "mcp-rpc.json");
  assert.equal(JSON.parse(fs.readFileSync(endpointFile, "utf8")).url, url);
});

after(async () => {
  if (host && host.exitCode === null) {
    const ended = new Promise((resolve) => host.once("exit", resolve));
    host.kill("SIGTERM");
    await ended;
  }
  fs.rmSync(dir, { recursive: true, force: true });
});

async function connect(extraEnv = {}) {
  const transport = new StdioClientTransport({
    command: bridge,
    args: [],
    env: { PATH: process.env.PATH, TESSALYCOMIC_RPC_ENDPOINT: endpointFile, ...extraEnv },
    stderr: "pipe",
  });
  const client = new Client({ name: "tz-host-test", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

function data(result) {
  assert.equal(result.isError, false, JSON.stringify(result.content));
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return JSON.parse(result.content[0].text);
}

test("read tools answer the works and chapters stored by the desktop program", async () => {
  const client = await connect();
  try {
    const projects = data(await client.callTool({ name: "list_projects", arguments: {} }));
    assert.deepEqual(
      projects.map((p) => [p.id, p.title]),
      [[projectId, TITLE]],
    );

    const chapters = data(await client.callTool({ name: "list_chapters", arguments: { project_id: projectId } }));
    assert.deepEqual(
      chapters.map((c) => c.title),
      ["第一章 雪夜", "第二章 长街"],
    );

    const first = data(await client.callTool({ name: "get_chapter", arguments: { chapter_id: chapters[0].id } }));
    assert.equal(first.id, chapters[0].id);
    assert.equal(first.project_id, projectId);
  } finally {
    await client.close();
  }
});

test("a stored access token is accepted and each call is audited under its name", async () => {
  const created = invoke("create_mcp_token", { name: "只读客户端", readOnly: true, projectIds: [projectId] });
  assert.equal(created.token.length, 43);
  const client = await connect({ TESSALYCOMIC_TOKEN: created.token });
  try {
    data(await client.callTool({ name: "list_characters", arguments: { project_id: projectId } }));
    // A work outside the token's list is refused.
    const outside = await client.callTool({ name: "list_characters", arguments: { project_id: projectId + 1 } });
    assert.equal(outside.isError, true);
  } finally {
    await client.close();
  }
  const rows = invoke("list_mcp_audit", { limit: 2 });
  assert.deepEqual(
    rows.map((r) => [r.source, r.tool, JSON.parse(r.args).projectId, r.ok]),
    [
      ["只读客户端", "list_characters", projectId + 1, false],
      ["只读客户端", "list_characters", projectId, true],
    ],
  );
});

test("the host's own failures come back as tool errors", async () => {
  const client = await connect();
  try {
    const missing = await client.callTool({ name: "get_chapter", arguments: { chapter_id: 999999 } });
    assert.equal(missing.isError, true);
    assert.equal(missing.content[0].text, "[notfound] 未找到: 章节 '999999' 不存在");
  } finally {
    await client.close();
  }

  const wrong = await connect({ TESSALYCOMIC_TOKEN: "not-the-run-token" });
  try {
    const refused = await wrong.callTool({ name: "list_projects", arguments: {} });
    assert.equal(refused.isError, true);
    assert.equal(refused.content[0].text, "[auth] 无效 token");
  } finally {
    await wrong.close();
  }
});

test("write tools keep the replaced text as a version, save drafts and export a package", async () => {
  const client = await connect();
  try {
    const made = data(await client.callTool({ name: "create_project", arguments: { title: "新书" } }));
    const chapter = data(
      await client.callTool({ name: "create_chapter", arguments: { project_id: made.id, title: "第一章", content: "旧文" } }),
    );
    const written = data(
      await client.callTool({
        name: "update_chapter_content",
        arguments: { chapter_id: chapter.id, content: "山水风 雪夜行" },
      }),
    );
    assert.deepEqual(written, { wordCount: 6 });
    const versions = data(await client.callTool({ name: "list_chapter_versions", arguments: { chapter_id: chapter.id } }));
    assert.deepEqual(
      versions.map((v) => v.source),
      ["ai_revise"],
    );

    const saved = data(
      await client.callTool({
        name: "save_storyboard_from_draft",
        arguments: {
          project_id: made.id,
          chapter_id: chapter.id,
          drafts: [{ scene: "城门", image_prompt: "【远景】 城", characters: ["甲"] }],
        },
      }),
    );
    assert.deepEqual(saved, { saved: 1 });
    const shots = data(await client.callTool({ name: "list_storyboard_shots", arguments: { chapter_id: chapter.id } }));
    assert.equal(shots[0].visual_kind, "远景");
    assert.equal(shots[0].image_prompt, "城");

    const dest = path.join(dir, "新书.zip");
    const exported = data(
      await client.callTool({ name: "export_project_package", arguments: { project_id: made.id, dest } }),
    );
    assert.deepEqual(exported, { ok: true, dest });
    execFileSync("unzip", ["-tq", dest]);
    const again = await client.callTool({ name: "export_project_package", arguments: { project_id: made.id, dest } });
    assert.equal(again.isError, true);
    assert.equal(again.content[0].text, `[error] 参数无效: 目标文件已存在: ${dest}`);
  } finally {
    await client.close();
  }

  const readOnly = invoke("create_mcp_token", { name: "只读", readOnly: true });
  const ro = await connect({ TESSALYCOMIC_TOKEN: readOnly.token });
  try {
    const refused = await ro.callTool({ name: "create_chapter", arguments: { project_id: projectId, title: "x" } });
    assert.equal(refused.isError, true);
    assert.equal(refused.content[0].text, "[denied] 当前 token 为只读，无权执行写操作「create_chapter」");
  } finally {
    await ro.close();
  }
});

test("a clip import reads no client settings, no other work's file for a scoped token, and only videos", async () => {
  const home = path.join(dir, "home");
  const settings = path.join(home, ".cursor", "mcp.json");
  fs.mkdirSync(path.dirname(settings), { recursive: true });
  fs.writeFileSync(settings, JSON.stringify({ mcpServers: { "tessaly-comic": { env: { TESSALYCOMIC_TOKEN: "x" } } } }));
  const named = path.join(dir, "设定.mp4");
  fs.writeFileSync(named, fs.readFileSync(settings));
  const clip = path.join(dir, "clip.mp4");
  const lavfi = ["-f", "lavfi", "-i", "testsrc2=size=64x64:rate=10", "-t", "1", "-pix_fmt", "yuv420p"];
  execFileSync("ffmpeg", ["-v", "error", "-y", ...lavfi, clip]);
  const shotOf = (project) => {
    const chapter = invoke("create_chapter", { input: { project_id: project, title: "镜头章" } });
    return invoke("create_storyboard_shot", { input: { project_id: project, chapter_id: chapter, scene: "夜" } });
  };
  const mine = invoke("create_project", { input: { title: "我的作品" } });
  const theirs = invoke("create_project", { input: { title: "别人的作品" } });
  const myShot = shotOf(mine);
  const theirShot = shotOf(theirs);
  const importClip = (client, shot, src) =>
    client.callTool({ name: "import_shot_video", arguments: { shot_id: shot, src_path: src } });

  const full = await connect();
  let theirClip;
  try {
    // A real MP4 imports as the shot's finished clip.
    const task = data(await importClip(full, theirShot, clip));
    assert.equal(task.status, "done");
    assert.deepEqual(fs.readFileSync(task.result_absolute_path), fs.readFileSync(clip));
    theirClip = task.result_absolute_path;
    // A JSON file named ".mp4" is no video, and a hidden file of the home folder is never read.
    const json = await importClip(full, myShot, named);
    assert.equal(json.isError, true);
    assert.equal(json.content[0].text, "[error] 参数无效: 不是视频文件：只能导入 MP4、MOV、WebM、MKV、AVI 等视频");
    const hidden = await importClip(full, myShot, settings);
    assert.equal(hidden.isError, true);
    assert.match(hidden.content[0].text, /^\[denied\] 不能读取主目录下的隐藏文件或文件夹/);
    const key = await importClip(full, myShot, path.join(dir, "com.tessaly.zoriv", "mcp-rpc.json"));
    assert.match(key.content[0].text, /^\[denied\] 不能读取数据目录中媒体文件夹以外的文件/);
  } finally {
    await full.close();
  }

  // A token kept to one work reads no file of this machine: not the client's settings, not the other work's
  // clip, not even a video of its own.
  const scoped = invoke("create_mcp_token", { name: "一部作品", readOnly: false, projectIds: [mine] });
  const client = await connect({ TESSALYCOMIC_TOKEN: scoped.token });
  try {
    for (const src of [settings, theirClip, clip]) {
      const refused = await importClip(client, myShot, src);
      assert.equal(refused.isError, true, src);
      assert.equal(refused.content[0].text, "[denied] 当前 token 限定了作品范围，无权读取本机文件「import_shot_video」");
    }
  } finally {
    await client.close();
  }
  assert.deepEqual(invoke("list_media_tasks_for_shot", { shotId: myShot, kind: "video" }), []);
});

test("the Cursor entry written by the set-up starts a bridge that lists the live host's works", async () => {
  const home = path.join(dir, "home");
  const file = path.join(home, ".cursor", "mcp.json");
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, JSON.stringify({ theme: "dark", mcpServers: { other: { command: "x" } } }), { mode: 0o644 });
  const homeEnv = { ...env, HOME: home };
  const run = (command, args) => {
    const out = execFileSync(tzDev, ["invoke", command, JSON.stringify(args)], { env: homeEnv, encoding: "utf8" });
    const reply = JSON.parse(out.trim().split("\n").pop());
    assert.equal(reply.ok, true, `${command}: ${JSON.stringify(reply)}`);
    return reply.data;
  };
  const entryOf = () => JSON.parse(fs.readFileSync(file, "utf8")).mcpServers["tessaly-comic"];

  const first = run("setup_mcp_for_client", { input: { client: "cursor" } });
  assert.equal(first.replacedCount, 0);
  assert.equal(fs.statSync(file).mode & 0o777, 0o600);
  const config = JSON.parse(fs.readFileSync(file, "utf8"));
  assert.equal(config.theme, "dark");
  assert.deepEqual(config.mcpServers.other, { command: "x" });
  const entry = entryOf();
  assert.equal(fs.realpathSync(entry.command), fs.realpathSync(bridge));
  assert.equal(entry.env.TESSALYCOMIC_RPC_ENDPOINT, endpointFile);
  const cursorTokens = () => run("list_mcp_tokens", {}).filter((t) => t.name === "Cursor");
  assert.deepEqual(
    cursorTokens().map((t) => t.id),
    [first.tokenId],
  );

  // The client starts the bridge exactly as the entry says.
  const start = async (e) => {
    const transport = new StdioClientTransport({
      command: e.command,
      args: [],
      env: { PATH: process.env.PATH, ...e.env },
      stderr: "pipe",
    });
    const client = new Client({ name: "tz-cursor-test", version: "1.0.0" });
    await client.connect(transport);
    return client;
  };
  const client = await start(entry);
  try {
    const projects = data(await client.callTool({ name: "list_projects", arguments: {} }));
    assert.ok(projects.some((p) => p.title === TITLE), JSON.stringify(projects));
  } finally {
    await client.close();
  }

  // A second set-up replaces the token: the first one no longer opens the endpoint.
  const second = run("setup_mcp_for_client", { input: { client: "cursor" } });
  assert.equal(second.replacedCount, 1);
  assert.notEqual(second.tokenId, first.tokenId);
  assert.deepEqual(
    cursorTokens().map((t) => t.id),
    [second.tokenId],
  );
  const stale = await start(entry);
  try {
    const refused = await stale.callTool({ name: "list_projects", arguments: {} });
    assert.equal(refused.isError, true);
    assert.equal(refused.content[0].text, "[auth] 无效 token");
  } finally {
    await stale.close();
  }
  assert.deepEqual(run("remove_mcp_from_client", { client: "cursor" }), { configPath: file, removed: true });
  assert.equal(entryOf(), undefined);
});
