// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { InstanceTarget, McpAuditEntry, SidecarInfo } from '../../api/types';
import {
  auditResult,
  CLIENTS,
  defaultTarget,
  flavorBadge,
  kindLabel,
  projectFolderProblem,
  setupInput,
  setupTokenName,
  targetLabel,
  writePath,
  type ClientKey,
  type SetupForm,
} from './model';

const client = (key: ClientKey) => CLIENTS.find((c) => c.key === key)!;
const globalTarget: InstanceTarget = {
  configPath: '/home/me/.claude.json',
  isGlobal: true,
  instanceNumber: null,
  integrated: false,
};
const instance = (n: number, integrated = false): InstanceTarget => ({
  configPath: `/home/me/.claude-instance-${n}/.claude.json`,
  isGlobal: false,
  instanceNumber: n,
  integrated,
});
const form = (over: Partial<SetupForm>): SetupForm => ({
  client: client('claude_code'),
  scope: 'user',
  folder: '',
  tokenName: '',
  target: globalTarget,
  statusPath: '/home/me/.claude.json',
  ...over,
});
const sidecar = (over: Partial<SidecarInfo>): SidecarInfo => ({
  found: true,
  path: '/work/build/tessaly-comic-mcp',
  kind: 'other',
  exists: true,
  flavor: 'prod',
  entryName: 'tessaly-comic',
  ...over,
});

describe('token name of a set-up', () => {
  it.each([
    ['numbered instance, blank field', { target: instance(7) }, 'Claude Code #7'],
    ['numbered instance 0, blanks only', { target: instance(0), tokenName: '  \t' }, 'Claude Code #0'],
    ['numbered instance, a name typed', { target: instance(7), tokenName: '  写作机 ' }, '写作机'],
    ['global target, blank field', { target: globalTarget }, ''],
    ['no target found, blank field', { target: null }, ''],
    ['project scope on a numbered instance', { scope: 'project' as const, target: instance(3), folder: '/w' }, ''],
    ['Cursor, blank field', { client: client('cursor'), target: instance(3) }, ''],
  ])('%s → %j', (_case, over, name) => {
    expect(setupTokenName(form(over))).toBe(name);
  });
});

describe('what a set-up sends', () => {
  it.each([
    ['Claude Code, global', {}, { client: 'claude_code', scope: 'user' }],
    [
      'Claude Code, instance 2: its discovered path and the numbered name',
      { target: instance(2) },
      { client: 'claude_code', tokenName: 'Claude Code #2', scope: 'user', configPath: '/home/me/.claude-instance-2/.claude.json' },
    ],
    [
      'Claude Code, project scope: the trimmed folder, no configPath even with an instance chosen',
      { scope: 'project' as const, folder: '  /home/me/书/ ', target: instance(2), tokenName: ' 书 ' },
      { client: 'claude_code', tokenName: '书', scope: 'project', projectPath: '/home/me/书/' },
    ],
    ['Cursor: the key alone', { client: client('cursor'), scope: 'project' as const, folder: '/x' }, { client: 'cursor' }],
    [
      'Claude Desktop with a name',
      { client: client('claude_desktop'), tokenName: '桌面' },
      { client: 'claude_desktop', tokenName: '桌面' },
    ],
  ])('%s', (_case, over, sent) => {
    expect(setupInput(form(over))).toEqual(sent);
  });
});

describe('the path the set-up dialog shows', () => {
  it.each([
    ['project folder with trailing separators', { scope: 'project' as const, folder: ' /home/me/书//\\ ' }, '/home/me/书/.mcp.json'],
    ['Windows project folder', { scope: 'project' as const, folder: 'D:\\novels\\' }, 'D:\\novels/.mcp.json'],
    ['blank project folder', { scope: 'project' as const, folder: '   ' }, '（填写项目目录后显示）'],
    ['user scope, instance chosen', { target: instance(4) }, '/home/me/.claude-instance-4/.claude.json'],
    ['user scope, nothing discovered', { target: null }, '~/.claude.json'],
    ['Cursor: its status path', { client: client('cursor'), statusPath: '/home/me/.cursor/mcp.json' }, '/home/me/.cursor/mcp.json'],
    ['Claude Desktop without a status', { client: client('claude_desktop'), statusPath: '' }, '—'],
  ])('%s', (_case, over, shown) => {
    expect(writePath(form(over))).toBe(shown);
  });
});

describe('Claude Code targets', () => {
  it.each([
    ['global first', [instance(2), globalTarget], globalTarget],
    ['no global: the first', [instance(2), instance(10)], instance(2)],
    ['nothing found', [], null],
  ])('%s', (_case, targets, chosen) => {
    expect(defaultTarget(targets)).toEqual(chosen);
  });

  it.each([
    [globalTarget, '全局（所有项目可用）'],
    [{ ...globalTarget, integrated: true }, '全局（所有项目可用） · 已接入'],
    [instance(12), '实例 #12'],
    [instance(3, true), '实例 #3 · 已接入'],
  ])('%j is labelled %s', (t, label) => {
    expect(targetLabel(t)).toBe(label);
  });
});

describe('bridge and instance labels', () => {
  it.each([
    [{ kind: 'dev', path: '/src/target/debug/tessaly-comic-mcp' }, '开发模式（/src/target/debug）'],
    [{ kind: 'release', path: '/src/target/release/binaries/tessaly-comic-mcp-x86_64' }, '本地构建（/src/target/release/binaries）'],
    [{ kind: 'installed', path: '/usr/bin/tessaly-comic-mcp' }, '已安装版本'],
    [{ kind: 'other' }, '自定义路径'],
    [{ kind: 'missing', path: null, found: false, exists: false }, '二进制未找到'],
  ])('%j → %s', (over, label) => {
    expect(kindLabel(sidecar(over))).toBe(label);
  });

  it('the badge tells the development instance from the release one', () => {
    expect(flavorBadge(sidecar({ flavor: 'dev' }))).toMatchObject({ text: '开发版', dev: true });
    expect(flavorBadge(sidecar({ flavor: 'prod' })).tip).toBe('当前为正式版实例：写入 entry「tessaly-comic」、连 mcp-rpc.json');
  });
});

describe('audit result', () => {
  const entry = (ok: boolean, kind: string | null): McpAuditEntry => ({
    id: 1,
    source: 'claude-code',
    tool: 'list_projects',
    args: '{}',
    ok,
    kind,
    created_at: '2026-01-01 10:00:00',
  });
  it.each([
    [true, null, '成功'],
    [false, 'denied', 'denied'],
    [false, null, '失败'],
    [false, '', '失败'],
  ])('ok %s kind %j → %s', (ok, kind, shown) => {
    expect(auditResult(entry(ok, kind))).toBe(shown);
  });
});

describe('a writing-project folder', () => {
  const data = '/home/me/.local/share/com.tessaly.zoriv';
  it.each([
    ['', null],
    ['/home/me/novels/长夜', null],
    ['/home/me/.local/share/com.tessaly.zoriv-books', null],
    ['novels/长夜', '写作项目目录必须是绝对路径（以 / 开头）'],
    ['~/novels', '写作项目目录必须是绝对路径（以 / 开头）'],
    [data, '写作项目目录不能放在程序的数据目录内，请换一个目录'],
    [`${data}/`, '写作项目目录不能放在程序的数据目录内，请换一个目录'],
    [`${data}/novels/长夜`, '写作项目目录不能放在程序的数据目录内，请换一个目录'],
    ['/home/me/x/../.local/share/com.tessaly.zoriv/a', '写作项目目录不能放在程序的数据目录内，请换一个目录'],
  ])('%j: %s', (folder, problem) => {
    expect(projectFolderProblem(folder, data)).toBe(problem);
  });
  it('without the data folder known, only the absolute path is checked', () => {
    expect(projectFolderProblem(data, null)).toBe(null);
  });
});
