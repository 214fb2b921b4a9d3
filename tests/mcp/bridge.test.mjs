// Drives the built tessaly-comic-mcp with the official MCP client, against a stand-in for the desktop program's
// RPC endpoint served from this script.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { McpError } from "@modelcontextprotocol/sdk/types.js";
import Ajv2020 from "ajv/dist/2020.js";

const bridge = process.env.TZ_MCP_BINARY;
assert.ok(bridge, "TZ_MCP_BINARY must name the built bridge");

const GOOD_TOKEN = "run-token-for-tests";
const PROJECTS = [{ id: 1, title: "雪中" }, { id: 2, title: "长夜" }];
const seen = [];
let server;
let dir;
let endpointFile;

before(async () => {
  server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      const request = JSON.parse(body);
      seen.push({ auth: req.headers.authorization, request });
      res.setHeader("Content-Type", "application/json");
      if (req.headers.authorization !== `Bearer ${GOOD_TOKEN}`) {
        res.statusCode = 401;
        res.end(JSON.stringify({ ok: false, kind: "auth", error: "无效 token" }));
      } else if (request.tool === "list_projects") {
        res.end(JSON.stringify({ ok: true, data: PROJECTS }));
      } else {
        res.end(JSON.stringify({ ok: false, kind: "notfound", error: `未找到: ${request.tool}` }));
      }
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "tz-mcp-sdk-"));
  endpointFile = path.join(dir, "mcp-rpc.json");
  const url = `http://127.0.0.1:${server.address().port}/mcp-rpc`;
  fs.writeFileSync(endpointFile, JSON.stringify({ token: GOOD_TOKEN, url }));
});

after(() => {
  server.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

async function connect(env) {
  const transport = new StdioClientTransport({ command: bridge, args: [], env, stderr: "pipe" });
  const client = new Client({ name: "tz-bridge-test", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

test("lists the 74 tools with schemas that compile under draft 2020-12", async () => {
  const client = await connect({ TESSALYCOMIC_RPC_ENDPOINT: endpointFile });
  try {
    assert.equal(client.getServerCapabilities().tools !== undefined, true);
    const instructions = client.getInstructions();
    assert.ok(instructions.startsWith("# TessalyAI漫剧创作 MCP"));
    assert.equal(instructions.split("\n").length, 42); // 41 lines, each ending in a line feed

    const { tools, nextCursor } = await client.listTools();
    assert.equal(nextCursor, undefined);
    assert.equal(tools.length, 74);
    const names = tools.map((t) => t.name);
    assert.deepEqual(names, [...names].sort());

    const ajv = new Ajv2020({ strict: true, allowUnionTypes: true });
    ajv.addFormat("int64", { type: "number", validate: Number.isInteger });
    ajv.addFormat("uint32", { type: "number", validate: (n) => Number.isInteger(n) && n >= 0 && n <= 0xffffffff });
    for (const tool of tools) {
      assert.deepEqual(Object.keys(tool).sort(), ["description", "inputSchema", "name"], tool.name);
      assert.equal(tool.inputSchema.$schema, "https://json-schema.org/draft/2020-12/schema");
      ajv.compile(tool.inputSchema);
    }
    const chapter = ajv.compile(tools.find((t) => t.name === "get_chapter").inputSchema);
    assert.equal(chapter({ chapter_id: 5 }), true);
    assert.equal(chapter({}), false);
    const drafts = ajv.compile(tools.find((t) => t.name === "save_storyboard_from_draft").inputSchema);
    assert.equal(drafts({ project_id: 1, chapter_id: 2, drafts: [{ scene: "雪夜" }] }), true);
    assert.equal(drafts({ project_id: 1, chapter_id: 2, drafts: [{ scene: null }] }), false);
  } finally {
    await client.close();
  }
});

test("forwards a read tool and refuses arguments that do not fit", async () => {
  const client = await connect({ TESSALYCOMIC_RPC_ENDPOINT: endpointFile, TESSALYCOMIC_MCP_SOURCE: "sdk-test" });
  try {
    const before = seen.length;
    const result = await client.callTool({ name: "list_projects", arguments: { search: "ignored" } });
    assert.equal(result.isError, false);
    assert.deepEqual(result.content, [{ type: "text", text: JSON.stringify(PROJECTS, null, 2) }]);
    assert.deepEqual(seen[before].request, { args: {}, source: "sdk-test", tool: "list_projects" });

    await assert.rejects(client.callTool({ name: "get_chapter", arguments: {} }), (err) => {
      assert.ok(err instanceof McpError);
      assert.equal(err.code, -32602);
      assert.match(err.message, /failed to deserialize parameters: missing field `chapter_id`/);
      return true;
    });
    assert.equal(seen.length, before + 1);

    const missing = await client.callTool({ name: "get_chapter", arguments: { chapter_id: 99 } });
    assert.equal(missing.isError, true);
    assert.equal(missing.content[0].text, "[notfound] 未找到: get_chapter");
  } finally {
    await client.close();
  }
});

test("a wrong token and a missing endpoint file come back as tool errors", async () => {
  const wrong = await connect({ TESSALYCOMIC_RPC_ENDPOINT: endpointFile, TESSALYCOMIC_TOKEN: "not-the-token" });
  try {
    const result = await wrong.callTool({ name: "list_projects", arguments: {} });
    assert.equal(result.isError, true);
    assert.equal(result.content[0].text, "[auth] 无效 token");
  } finally {
    await wrong.close();
  }

  const absent = path.join(dir, "gone", "mcp-rpc.json");
  const lost = await connect({ TESSALYCOMIC_RPC_ENDPOINT: absent });
  try {
    const result = await lost.callTool({ name: "list_projects", arguments: {} });
    assert.equal(result.isError, true);
    assert.equal(
      result.content[0].text,
      `读不到 TessalyAI漫剧创作 MCP 端点文件 ${absent}（TessalyAI漫剧创作 主应用没在运行？请先打开桌面端）`,
    );
  } finally {
    await lost.close();
  }
});
