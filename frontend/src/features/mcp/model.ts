// The MCP page's rules: the clients it offers, how the bridge's location and the instance are labelled, and what
// the set-up dialog shows and sends.
import type { ClientStatus, InstanceTarget, McpAuditEntry, SetupInput, SidecarInfo } from '../../api/types';

export type ClientKey = 'claude_code' | 'claude_desktop' | 'cursor';

export interface ClientEntry {
  key: ClientKey;
  label: string;
  hint: string;
}

// The page's own order; the status answer may come in any order.
export const CLIENTS: readonly ClientEntry[] = [
  { key: 'claude_code', label: 'Claude Code', hint: '全局 ~/.claude.json 或项目级 .mcp.json' },
  { key: 'claude_desktop', label: 'Claude Desktop', hint: 'Claude 桌面版配置' },
  { key: 'cursor', label: 'Cursor', hint: '~/.cursor/mcp.json' },
];

// The command that builds the bridge program in a development checkout.
export const BUILD_BRIDGE_COMMAND = 'cmake --build build --target tessaly-comic-mcp';

export type Scope = 'user' | 'project';

export interface Flavor {
  text: string;
  tip: string;
  dev: boolean;
}

export function flavorBadge(sidecar: SidecarInfo): Flavor {
  return sidecar.flavor === 'dev'
    ? {
        text: '开发版',
        tip: '当前为开发版实例：写入 entry「tessaly-comic-dev」、连 dev-mcp-rpc.json，与正式版互不影响',
        dev: true,
      }
    : { text: '正式版', tip: '当前为正式版实例：写入 entry「tessaly-comic」、连 mcp-rpc.json', dev: false };
}

// The folder that holds a file: everything before its last separator.
export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (cut < 0) return path;
  return cut === 0 ? path.slice(0, 1) : path.slice(0, cut);
}

export function kindLabel(sidecar: SidecarInfo): string {
  const folder = sidecar.path ? `（${folderOf(sidecar.path)}）` : '';
  switch (sidecar.kind) {
    case 'dev':
      return `开发模式${folder}`;
    case 'release':
      return `本地构建${folder}`;
    case 'installed':
      return '已安装版本';
    case 'missing':
      return '二进制未找到';
    default:
      return '自定义路径';
  }
}

export const entryKey = (sidecar: SidecarInfo) => `mcpServers.${sidecar.entryName}`;

// The status of one client of the page's list; a client the answer leaves out counts as not connected.
export function statusOf(statuses: readonly ClientStatus[], key: ClientKey): ClientStatus | undefined {
  return statuses.find((s) => s.client === key);
}

// The target a Claude Code set-up starts with: the global file, else the first found, else none.
export function defaultTarget(targets: readonly InstanceTarget[]): InstanceTarget | null {
  return targets.find((t) => t.isGlobal) ?? targets[0] ?? null;
}

export function targetLabel(t: InstanceTarget): string {
  const base = t.isGlobal ? '全局（所有项目可用）' : `实例 #${t.instanceNumber}`;
  return t.integrated ? `${base} · 已接入` : base;
}

export interface SetupForm {
  client: ClientEntry;
  scope: Scope;
  folder: string;
  tokenName: string;
  target: InstanceTarget | null;
  // The client's user configuration file, from its status.
  statusPath: string;
}

const numbered = (f: SetupForm) =>
  f.client.key === 'claude_code' && f.scope === 'user' && f.target !== null && !f.target.isGlobal;

// The file the set-up will write, as the dialog shows it.
export function writePath(f: SetupForm): string {
  let shown: string;
  if (f.client.key !== 'claude_code') {
    shown = f.statusPath;
  } else if (f.scope === 'project') {
    const folder = f.folder.trim();
    if (!folder) return '（填写项目目录后显示）';
    shown = `${folder.replace(/[/\\]+$/, '')}/.mcp.json`;
  } else {
    shown = f.target?.configPath ?? '~/.claude.json';
  }
  return shown || '—';
}

// What is wrong with a writing-project folder, before anything is written: it must be absolute (a relative one
// would land wherever the program was started) and must not be, or lie in, the program's data folder. Null when
// it is fine or still blank. The back end refuses both as well, also through links.
export function projectFolderProblem(folder: string, dataDir: string | null): string | null {
  const f = folder.trim();
  if (!f) return null;
  if (!f.startsWith('/')) return '写作项目目录必须是绝对路径（以 / 开头）';
  if (dataDir) {
    const parts = (p: string) => p.split('/').filter((x) => x && x !== '.');
    const normal = (p: string) => {
      const out: string[] = [];
      for (const x of parts(p)) {
        if (x === '..') out.pop();
        else out.push(x);
      }
      return out;
    };
    const data = normal(dataDir);
    const mine = normal(f);
    if (data.length && mine.length >= data.length && data.every((x, i) => mine[i] === x)) {
      return '写作项目目录不能放在程序的数据目录内，请换一个目录';
    }
  }
  return null;
}

// The token name sent: the trimmed field, or for a numbered Claude Code instance its label and number.
export function setupTokenName(f: SetupForm): string {
  const name = f.tokenName.trim();
  if (name || !numbered(f)) return name;
  return `${f.client.label} #${f.target!.instanceNumber}`;
}

// What "确认接入" sends. A configPath goes out only as the discovered target gave it, never typed text.
export function setupInput(f: SetupForm): SetupInput {
  const input: SetupInput = { client: f.client.key };
  const name = setupTokenName(f);
  if (name) input.tokenName = name;
  if (f.client.key === 'claude_code') {
    input.scope = f.scope;
    if (f.scope === 'project') input.projectPath = f.folder.trim();
    else if (numbered(f)) input.configPath = f.target!.configPath;
  }
  return input;
}

export function auditResult(e: McpAuditEntry): string {
  if (e.ok) return '成功';
  return e.kind || '失败';
}
