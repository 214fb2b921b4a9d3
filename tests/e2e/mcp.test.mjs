// The MCP page against the real back end, with HOME and the configuration folder in a scratch folder: the
// endpoint and bridge card, the set-up and removal of each AI client's entry, access tokens and the latest calls.
// Real calls go to `tz-dev host` on the same data folder, with the tokens the page made; the entry written into
// Claude Code's file is used by the built bridge program itself. The user's own client files are checked to be
// untouched at the end.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import { dirname, join } from 'node:path';
import readline from 'node:readline';
import { after, before, describe, it } from 'node:test';
import { call, clickUntil, clickUntilGone, expectValue, pageWalks, pickOption, shown, sqlValue, toast, waitFor } from './helpers.mjs';

const BUILD = dirname(process.env.TZ_DEV ?? '.');
const BRIDGE = join(BUILD, 'tessaly-comic-mcp');
const BUILD_COMMAND = 'cmake --build build --target tessaly-comic-mcp';

// A HOME of the walks' own, with the configuration folder inside it.
function scratchHome() {
  const home = mkdtempSync(join(tmpdir(), 'tz-e2e-home-'));
  const config = join(home, '.config');
  return { home, config, env: { HOME: home, XDG_CONFIG_HOME: config } };
}

// What the page could write in a user's folders: every client file, as existence, size and time.
function clientFiles(home, config) {
  const files = [join(home, '.claude.json'), join(home, '.cursor', 'mcp.json'), join(config, 'Claude', 'claude_desktop_config.json')];
  try {
    for (const name of readdirSync(home)) {
      if (/^\.claude-instance-\d+$/.test(name)) files.push(join(home, name, '.claude.json'));
    }
  } catch {
    // no home to list
  }
  return Object.fromEntries(
    files.map((f) => {
      if (!existsSync(f)) return [f, null];
      const s = statSync(f);
      return [f, { size: s.size, mtimeMs: s.mtimeMs }];
    }),
  );
}

// The user's real folders, as the program would find them without the walks' HOME.
function realFolders() {
  const homes = new Set([process.env.HOME, userInfo().homedir].filter(Boolean));
  return [...homes].map((home) => ({
    home,
    config: process.env.XDG_CONFIG_HOME?.startsWith('/') ? process.env.XDG_CONFIG_HOME : join(home, '.config'),
  }));
}
const realClientFiles = () => realFolders().map(({ home, config }) => clientFiles(home, config));

// `tz-dev host` on the walk's data folder: the endpoint outside clients call, and a call with a token.
async function startHost(serve, env) {
  const child = spawn(process.env.TZ_DEV, ['host'], {
    env: { ...process.env, ...env, XDG_DATA_HOME: serve.dataHome },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const url = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`tz-dev host ended (${code}): ${stderr}`)));
  });
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/mcp-rpc$/);
  return {
    url,
    call: async (token, tool, args = {}) => {
      const resp = await fetch(url, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify({ tool, args, source: 'walk' }),
      });
      return { status: resp.status, body: resp.status === 200 ? await resp.json() : null };
    },
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', resolve);
        child.kill('SIGTERM');
      }),
  };
}

// Starts the bridge program as a client would from an "mcpServers" entry and calls one tool through it.
async function callThroughEntry(entry, tool) {
  const child = spawn(entry.command, [], { env: { PATH: process.env.PATH, ...entry.env }, stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = readline.createInterface({ input: child.stdout });
  const replies = new Map();
  const waiting = new Map();
  lines.on('line', (l) => {
    const m = JSON.parse(l);
    if (m.id === undefined) return;
    if (waiting.has(m.id)) waiting.get(m.id)(m);
    else replies.set(m.id, m);
  });
  const ask = (id, method, params) => {
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
    return replies.has(id) ? replies.get(id) : new Promise((r) => waiting.set(id, r));
  };
  try {
    await ask(1, 'initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'walk', version: '1' } });
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');
    return (await ask(2, 'tools/call', { name: tool, arguments: {} })).result;
  } finally {
    child.stdin.end();
    child.kill('SIGTERM');
  }
}

const sha256 = (text) => createHash('sha256').update(text).digest('hex');

// Another server, other settings and a layout of the user's own: all of it must survive our entry.
const CLAUDE_JSON = `{
  "numStartups": 12,
  "theme":"dark",
  "projects": {"/home/u/x": {"allowedTools": []}},
  "mcpServers": {
    "other-server": {
      "args": [
        "--stdio"
      ],
      "command": "/usr/local/bin/other"
    }
  },
  "tipsHistory": {"a": 1}
}
`;

describe('MCP page', () => {
  const h = scratchHome();
  const before_ = realClientFiles();
  const w = pageWalks({ serve: { env: h.env } });
  let serve;
  let host;
  let page;
  const endpointFile = () => join(serve.dataHome, 'com.tessaly.zoriv', 'mcp-rpc.json');

  before(async () => {
    serve = w.serve;
    host = await startHost(serve, h.env);
  });
  after(async () => {
    await host?.stop();
    rmSync(h.home, { recursive: true, force: true });
    // Nothing of the user's own changed: every write went to the walks' HOME.
    assert.deepEqual(realClientFiles(), before_);
  });

  const open = async () => {
    page = await w.open('/mcp');
    await page.locator('.mcp-page').waitFor();
    await page.locator('.mcp-client[data-client="cursor"]').waitFor();
  };
  const row = (key) => page.locator(`.mcp-client[data-client="${key}"]`);
  const dialog = (title) => page.locator('.ant-modal', { has: page.locator('.ant-modal-title', { hasText: title }) });
  const tokenRow = (name) => page.locator('.mcp-tokens tr.ant-table-row', { has: page.locator('td:first-child', { hasText: new RegExp(`^${name}$`) }) });
  // Closes a set-up's result and waits until it is gone, so the next click meets the page rather than a closing
  // message.
  const acknowledge = (done) => clickUntilGone(done, '知道了');
  // Confirms a set-up dialog until its result `done` opens.
  const confirm = (d, done) => clickUntil(d.getByRole('button', { name: '确认接入' }), () => shown(done));
  const writePath = (d) => d.locator('.mcp-write-path').textContent();
  const refresh = () => page.locator('.mcp-card', { hasText: '最近调用' }).getByRole('button', { name: '刷新' }).click();
  const cellsOf = (row) => row.locator('td').allTextContents();
  // Waits until the row's cells pass the check, and answers them.
  const cellsWhen = (row, check) =>
    waitFor(async () => {
      const cells = (await row.count()) ? await cellsOf(row) : null;
      return cells && check(cells) ? cells : null;
    });

  it('header, endpoint and bridge: the served program runs no endpoint; the bridge beside it is found', async () => {
    await open();
    await page.getByText('让 Claude Code / Claude Desktop / Cursor 等 AI 客户端直接读写你这本小说的正文与设定集， 用更强的模型续写、改稿、审校。').waitFor();
    const badge = page.locator('.page-header .mcp-flavor');
    assert.equal(await badge.textContent(), '正式版');
    await badge.hover();
    await page.getByRole('tooltip').getByText('当前为正式版实例：写入 entry「tessaly-comic」、连 mcp-rpc.json').waitFor();

    const card = page.locator('.mcp-card', { hasText: '本地服务与环境' });
    assert.equal(await card.locator('[data-line="endpoint"]').textContent(), '端点：未启动');
    assert.equal(await card.locator('[data-line="environment"]').textContent(), '环境：正式版自定义路径 · 写入条目 mcpServers.tessaly-comic');
    await card.locator('.mcp-entry').hover();
    await page.getByRole('tooltip').getByText('开发版与正式版用不同 entry 名，可同时挂在同一客户端互不覆盖').waitFor();
    assert.equal(await card.locator('[data-line="sidecar"]').textContent(), `sidecar：${BRIDGE}`);

    // Clients in the page's order, none connected; the hint stands under each, also as its tooltip.
    assert.deepEqual(await page.locator('.mcp-client').evaluateAll((rs) => rs.map((r) => r.getAttribute('data-client'))), [
      'claude_code',
      'claude_desktop',
      'cursor',
    ]);
    await row('claude_desktop').getByText('Claude 桌面版配置').hover();
    await page.getByRole('tooltip').getByText('Claude 桌面版配置').waitFor();
    assert.equal(await page.getByRole('button', { name: '接入', exact: true }).count(), 3);
    assert.equal(await page.getByRole('button', { name: '取消接入' }).count(), 0);
    await page.getByText('暂无令牌（一键接入会自动生成，也可手动新建）').waitFor();
    await page.getByText('暂无调用记录').waitFor();
    await w.end(page);
  });

  it('Claude Code into a file with another server, then out again: only our entry comes and goes', async () => {
    const file = join(h.home, '.claude.json');
    writeFileSync(file, CLAUDE_JSON);
    await open();
    await row('claude_code').getByRole('button', { name: '接入', exact: true }).click();
    const d = dialog('接入 Claude Code');
    await d.waitFor();
    await d.getByText('当前实例').waitFor();
    assert.ok((await d.locator('.mcp-line').first().textContent()).endsWith('· 写入条目 mcpServers.tessaly-comic'));
    assert.equal(await d.getByRole('radio', { name: '全局（所有项目，写 ~/.claude.json）' }).isChecked(), true);
    // Only the global file was found: no instance choice.
    assert.equal(await d.getByText('写入哪个 Claude Code 实例（检测到Quenlo托管的多个实例）').count(), 0);
    assert.equal(await d.locator('.mcp-write-path').textContent(), `将写入：${file}`);
    const done = dialog('已接入 Claude Code');
    await confirm(d, done);

    await done.getByText(file, { exact: true }).waitFor();
    await done.getByText('已生成接入令牌「Claude Code」').waitFor();
    assert.equal(await done.locator('b').textContent(), '重启 Claude Code');
    await done.getByRole('button', { name: '复制' }).waitFor();
    await acknowledge(done);

    // The entry: the bridge, the endpoint file and a token whose digest is stored; the rest as it was.
    const text = readFileSync(file, 'utf8');
    const config = JSON.parse(text);
    assert.deepEqual(Object.keys(config.mcpServers), ['other-server', 'tessaly-comic']);
    assert.deepEqual(config.mcpServers['other-server'], { args: ['--stdio'], command: '/usr/local/bin/other' });
    const entry = config.mcpServers['tessaly-comic'];
    assert.deepEqual(Object.keys(entry), ['command', 'env']);
    assert.equal(entry.command, BRIDGE);
    assert.equal(entry.env.TESSALYCOMIC_RPC_ENDPOINT, endpointFile());
    assert.match(entry.env.TESSALYCOMIC_TOKEN, /^[A-Za-z0-9_-]{43}$/);
    assert.equal(sqlValue(serve, `SELECT name FROM mcp_token WHERE token_hash = '${sha256(entry.env.TESSALYCOMIC_TOKEN)}'`), 'Claude Code');
    assert.equal(text.slice(0, text.indexOf('"mcpServers"')), CLAUDE_JSON.slice(0, CLAUDE_JSON.indexOf('"mcpServers"')));
    assert.ok(text.endsWith(`,\n  "tipsHistory": {"a": 1}\n}\n`));

    // The client starts the bridge from that entry, and the call reaches the host with the entry's token.
    const result = await callThroughEntry(entry, 'list_projects');
    assert.equal(result.isError ?? false, false, JSON.stringify(result));

    await row('claude_code').getByText(' 已接入').waitFor();
    assert.equal(await row('claude_code').locator('.mcp-client-path').textContent(), file);
    await tokenRow('Claude Code').waitFor();

    // Out again: the confirmation, then the file is the user's file byte for byte.
    await row('claude_code').getByRole('button', { name: '取消接入' }).click();
    const ask = dialog('取消接入 Claude Code？');
    await ask
      .getByText('将从该客户端配置移除 TessalyAI漫剧创作（保留你已有的其它 MCP server）。重启该客户端后生效。已生成的接入令牌不会自动删除，可在下方「接入令牌」吊销。')
      .waitFor();
    await ask.getByRole('button', { name: '返回' }).waitFor();
    await clickUntilGone(ask, '取消接入');
    await toast(page, '已取消接入 Claude Code');
    await row('claude_code').getByRole('button', { name: '接入', exact: true }).waitFor();
    assert.equal(readFileSync(file, 'utf8'), CLAUDE_JSON);
    // The token stays until the user revokes it.
    await tokenRow('Claude Code').waitFor();
    await w.end(page);
  });

  it('numbered instances, a writing project, Cursor and Claude Desktop', async () => {
    mkdirSync(join(h.home, '.claude-instance-2'));
    mkdirSync(join(h.home, '.claude-instance-10'));
    await open();
    await row('claude_code').getByRole('button', { name: '接入', exact: true }).click();
    let d = dialog('接入 Claude Code');
    await d.getByText('写入哪个 Claude Code 实例（检测到Quenlo托管的多个实例）').waitFor();
    assert.equal(await d.locator('.mcp-write-path').textContent(), `将写入：${join(h.home, '.claude.json')}`);
    const options = page.locator('.ant-select-dropdown:visible .ant-select-item-option');
    await clickUntil(d.locator('.mcp-target'), () => shown(options));
    await expectValue(() => options.allTextContents(), ['全局（所有项目可用）', '实例 #2', '实例 #10']);
    await pickOption(page, d.locator('.mcp-target'), '实例 #2');
    const instanceFile = join(h.home, '.claude-instance-2', '.claude.json');
    await expectValue(() => writePath(d), `将写入：${instanceFile}`);
    let done = dialog('已接入 Claude Code');
    await confirm(d, done);
    // No name typed: the token is named after the instance.
    await done.getByText('已生成接入令牌「Claude Code #2」').waitFor();
    await acknowledge(done);
    const entry = JSON.parse(readFileSync(instanceFile, 'utf8')).mcpServers['tessaly-comic'];
    assert.equal(sqlValue(serve, `SELECT name FROM mcp_token WHERE token_hash = '${sha256(entry.env.TESSALYCOMIC_TOKEN)}'`), 'Claude Code #2');
    await tokenRow('Claude Code #2').waitFor();

    // Opened again: everything starts afresh, and the instance now shows as connected.
    await row('claude_code').getByRole('button', { name: '接入', exact: true }).click();
    d = dialog('接入 Claude Code');
    await clickUntil(d.locator('.mcp-target'), () => shown(options));
    await expectValue(() => options.allTextContents(), ['全局（所有项目可用）', '实例 #2 · 已接入', '实例 #10']);
    await page.keyboard.press('Escape');
    await options.first().waitFor({ state: 'hidden' });
    await d.getByRole('radio', { name: '指定写作项目（写 项目/.mcp.json）' }).check();
    await expectValue(() => writePath(d), '将写入：（填写项目目录后显示）');
    await d.getByRole('button', { name: '确认接入' }).click();
    await toast(page, '请填写写作项目目录');
    const folder = join(h.home, 'novels', '长夜');
    await d.getByPlaceholder('写作项目目录绝对路径，如 ', { exact: false }).fill(` ${folder}// `);
    await expectValue(() => writePath(d), `将写入：${folder}/.mcp.json`);
    await d.getByPlaceholder('如：我的 Claude Code').fill('  长夜项目 ');
    done = dialog('已接入 Claude Code');
    await confirm(d, done);
    await done.getByText('已生成接入令牌「长夜项目」').waitFor();
    await acknowledge(done);
    assert.equal(JSON.parse(readFileSync(join(folder, '.mcp.json'), 'utf8')).mcpServers['tessaly-comic'].command, BRIDGE);
    // The user file was not touched by either.
    assert.equal(existsSync(join(h.home, '.claude.json')) && JSON.parse(readFileSync(join(h.home, '.claude.json'), 'utf8')).mcpServers['tessaly-comic'], undefined);

    // Cursor: its folder is made; set up twice, the second replaces the first token.
    const cursorFile = join(h.home, '.cursor', 'mcp.json');
    for (const [button, replaced] of [['接入', ''], ['重新接入', '（已替换 1 个旧令牌）']]) {
      await row('cursor').getByRole('button', { name: button, exact: true }).click();
      d = dialog('接入 Cursor');
      assert.equal(await d.locator('.mcp-write-path').textContent(), `将写入：${cursorFile}`);
      assert.equal(await d.getByText('作用域').count(), 0);
      done = dialog('已接入 Cursor');
      await confirm(d, done);
      await done.getByText(`已生成接入令牌「Cursor」${replaced}`).waitFor();
      await acknowledge(done);
    }
    await row('cursor').getByText(' 已接入').waitFor();
    assert.equal(await tokenRow('Cursor').count(), 1);

    const desktopFile = join(h.config, 'Claude', 'claude_desktop_config.json');
    await row('claude_desktop').getByRole('button', { name: '接入', exact: true }).click();
    d = dialog('接入 Claude Desktop');
    assert.equal(await d.locator('.mcp-write-path').textContent(), `将写入：${desktopFile}`);
    await confirm(d, dialog('已接入 Claude Desktop'));
    await acknowledge(dialog('已接入 Claude Desktop'));
    await row('claude_desktop').getByText(desktopFile).waitFor();
    assert.ok(existsSync(desktopFile));

    // Removing Cursor's entry by hand, then from the page: it was not there any more.
    writeFileSync(cursorFile, '{"mcpServers": {}}');
    await clickUntil(row('cursor').getByRole('button', { name: '取消接入' }), () => shown(dialog('取消接入 Cursor？')));
    await clickUntilGone(dialog('取消接入 Cursor？'), '取消接入');
    await toast(page, 'Cursor 当前未接入');
    await row('cursor').getByRole('button', { name: '接入', exact: true }).waitFor();
    assert.equal(readFileSync(cursorFile, 'utf8'), '{"mcpServers": {}}');
    await w.end(page);
  });

  it('a writing-project folder must be absolute and outside the data folder: the dialog says so and nothing is written', async () => {
    const data = join(serve.dataHome, 'com.tessaly.zoriv');
    const tokens = () => sqlValue(serve, 'SELECT count(*) FROM mcp_token');
    const before = tokens();
    await open();
    await row('claude_code').getByRole('button', { name: /接入$/ }).first().click();
    const d = dialog('接入 Claude Code');
    await d.getByRole('radio', { name: '指定写作项目（写 项目/.mcp.json）' }).check();
    const field = d.getByPlaceholder('写作项目目录绝对路径，如 ', { exact: false });
    for (const [folder, says] of [
      ['novels/长夜', '写作项目目录必须是绝对路径（以 / 开头）'],
      [data, '写作项目目录不能放在程序的数据目录内，请换一个目录'],
      [join(data, 'novels', '长夜'), '写作项目目录不能放在程序的数据目录内，请换一个目录'],
    ]) {
      await field.fill(folder);
      await d.locator('.mcp-folder-problem', { hasText: says }).waitFor();
      await clickUntil(d.getByRole('button', { name: '确认接入' }), () => toast(page, says, { timeout: 500 }).catch(() => false));
    }
    // The back end refuses the same folders by itself.
    for (const projectPath of ['novels/长夜', data, join(data, 'novels')]) {
      const r = await serve.invoke('setup_mcp_for_client', { input: { client: 'claude_code', scope: 'project', projectPath } });
      assert.equal(r.ok, false, projectPath);
      assert.match(r.error.message, /写作项目目录(必须是绝对路径|不能在程序的数据目录内)/);
    }
    assert.equal(tokens(), before);
    assert.ok(!existsSync(join(process.cwd(), 'novels')));
    assert.ok(!existsSync(join(data, 'novels')));
    assert.ok(!existsSync(join(data, '.mcp.json')));
    await d.getByRole('button', { name: '取消' }).click();
    await w.end(page);
  });

  it('tokens: created and shown once, used for a call, revoked, deleted; a read-only token is refused writes', async () => {
    await open();
    await page.getByRole('button', { name: '新建令牌' }).click();
    let d = dialog('新建接入令牌');
    await clickUntil(d.getByRole('button', { name: '创建' }), () => shown(d.getByText('请输入名称')));
    await d.getByPlaceholder('如：我的 Claude Desktop').fill('写作助手');
    assert.equal(await d.getByRole('switch', { name: '只读（仅允许读小说，禁止写/改稿）' }).isChecked(), false);
    await d.getByRole('button', { name: '创建' }).click();

    const created = dialog('令牌已创建');
    await created.getByText('仅此一次显示').waitFor();
    const plain = (await created.locator('.mcp-plain-token').innerText()).trim();
    assert.match(plain, /^[A-Za-z0-9_-]{43}$/);
    await created.getByRole('button', { name: '复制' }).waitFor();
    const id = sqlValue(serve, `SELECT id FROM mcp_token WHERE token_hash = '${sha256(plain)}'`);
    assert.match(id, /^[0-9a-f]{32}$/);
    const row_ = tokenRow('写作助手');
    await row_.waitFor();
    assert.deepEqual((await row_.locator('td').allTextContents()).slice(1, 3), ['可读写', '有效']);
    assert.equal((await row_.locator('td').allTextContents())[4], '—');
    // Closed: the plain token is nowhere in the page any more, and the form is empty again.
    await clickUntilGone(created, '确定');
    assert.ok(!(await page.content()).includes(plain));
    await clickUntil(page.getByRole('button', { name: '新建令牌' }), () => shown(d));
    assert.equal(await d.getByPlaceholder('如：我的 Claude Desktop').inputValue(), '');
    await clickUntilGone(d, '取消');

    // A real call with it: listed with the token's name, the tool and success; its last use filled in.
    const reply = await host.call(plain, 'list_projects');
    assert.equal(reply.status, 200);
    assert.equal(reply.body.ok, true);
    await refresh();
    const stamp = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/;
    const cells = await cellsWhen(page.locator('.mcp-audit tr.ant-table-row').first(), (c) => c[1] === '写作助手');
    assert.deepEqual(cells.slice(1), ['写作助手', 'list_projects', '成功']);
    assert.match(cells[0], stamp);
    await cellsWhen(row_, (c) => stamp.test(c[4]));

    // Revoked: "已吊销", only 删除 left, and the endpoint refuses it.
    await row_.getByRole('button', { name: '吊销' }).click();
    const ask = dialog('吊销令牌「写作助手」？');
    await ask.getByText('吊销后该令牌立即失效（记录保留，可在列表查看）。').waitFor();
    await clickUntilGone(ask, '吊销');
    await row_.getByText('已吊销').waitFor();
    assert.deepEqual(await row_.getByRole('button').allTextContents(), ['删除']);
    assert.equal((await host.call(plain, 'list_projects')).status, 401);

    await row_.getByRole('button', { name: '删除' }).click();
    const del = dialog('删除令牌「写作助手」？');
    await del.getByText('彻底删除该令牌记录，不可恢复。').waitFor();
    await clickUntilGone(del, '删除');
    await row_.waitFor({ state: 'detached' });
    assert.equal(sqlValue(serve, `SELECT count(*) FROM mcp_token WHERE id = '${id}'`), '0');

    // A read-only token: listed as such; a write through it is refused and recorded with its kind.
    await page.getByRole('button', { name: '新建令牌' }).click();
    d = dialog('新建接入令牌');
    await d.getByPlaceholder('如：我的 Claude Desktop').fill('只读助手');
    await clickUntil(d.getByRole('switch'), () => d.getByRole('switch').isChecked());
    await d.getByRole('button', { name: '创建' }).click();
    const ro = (await dialog('令牌已创建').locator('.mcp-plain-token').innerText()).trim();
    await clickUntilGone(dialog('令牌已创建'), '确定');
    await cellsWhen(tokenRow('只读助手'), (c) => c[1] === '只读');
    const refused = await host.call(ro, 'create_project', { title: '不该有' });
    assert.equal(refused.body.kind, 'denied');
    await refresh();
    const last = await cellsWhen(page.locator('.mcp-audit tr.ant-table-row').first(), (c) => c[1] === '只读助手');
    assert.deepEqual(last.slice(1), ['只读助手', 'create_project', 'denied']);
    await w.end(page);
  });

  it('recent calls: the newest 50, newest first', async () => {
    const { token } = await call(serve, 'create_mcp_token', { name: '批量', readOnly: true, projectIds: null });
    for (let i = 0; i < 55; i++) assert.equal((await host.call(token, i % 2 ? 'list_projects' : 'get_project', { id: 999 })).status, 200);
    await open();
    const rows = page.locator('.mcp-audit tr.ant-table-row');
    await waitFor(async () => (await rows.count()) === 50);
    const ids = Number(sqlValue(serve, 'SELECT max(id) FROM mcp_audit'));
    const first = await rows.first().locator('td').allTextContents();
    // The last call was get_project on a work that does not exist: its kind stands as the result.
    assert.deepEqual(first.slice(1), ['批量', 'get_project', 'notfound']);
    assert.deepEqual((await rows.nth(1).locator('td').allTextContents()).slice(1), ['批量', 'list_projects', '成功']);
    assert.ok(ids > 50);
    await w.end(page);
  });
});

describe('MCP page without the bridge program', () => {
  const h = scratchHome();
  // A copy of tz-dev in a folder of its own has no bridge beside it.
  const folder = mkdtempSync(join(tmpdir(), 'tz-e2e-alone-'));
  const w = pageWalks({
    serve: () => {
      const program = join(folder, 'tz-dev');
      copyFileSync(process.env.TZ_DEV, program);
      return { program, env: h.env };
    },
  });
  after(() => {
    rmSync(folder, { recursive: true, force: true });
    rmSync(h.home, { recursive: true, force: true });
  });

  it('every 接入 is disabled and the card says how to build the bridge', async () => {
    const page = await w.open('/mcp');
    const card = page.locator('.mcp-card', { hasText: '本地服务与环境' });
    await card.getByText('二进制未找到').waitFor();
    assert.equal(
      await card.locator('[data-line="sidecar"]').textContent(),
      `sidecar：未找到（开发环境请先运行 ${BUILD_COMMAND}）`,
    );
    const ins = page.getByRole('button', { name: '接入', exact: true });
    assert.equal(await ins.count(), 3);
    for (const b of await ins.all()) assert.equal(await b.isDisabled(), true);
    await w.end(page);
  });
});
