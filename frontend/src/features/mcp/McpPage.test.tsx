import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { ClientStatus, InstanceTarget, McpTokenInfo, SidecarInfo } from '../../api/types';
import { McpPage } from '../../pages/Mcp';
import { fakeBackend, type Answers } from '../../test/fakeBackend';
import { pageTests, settle as settleFor } from '../../test/mount';
import { argsOf, recordFeedback } from '../../test/recordFeedback';
import { SetupDialog } from './SetupDialog';
import { CLIENTS } from './model';

// A hang guard only: the first render of the page's tables and forms builds their styles, which takes long on a
// machine busy with a whole test run.
vi.setConfig({ testTimeout: 120_000 });

const page = pageTests({ before: () => import('antd') });
let el: HTMLElement;

const settle = () => settleFor(30);

async function render(node: React.ReactNode) {
  el = await page.render(node, 30);
}

const sidecar = (over: Partial<SidecarInfo> = {}): SidecarInfo => ({
  found: true,
  path: '/opt/tz/tessaly-comic-mcp',
  kind: 'installed',
  exists: true,
  flavor: 'prod',
  entryName: 'tessaly-comic',
  ...over,
});
const status = (client: string, label: string, connected = false): ClientStatus => ({
  client,
  label,
  connected,
  configPath: `/home/me/${client}.json`,
});
const token = (id: string, over: Partial<McpTokenInfo> = {}): McpTokenInfo => ({
  id,
  name: `令牌${id}`,
  read_only: false,
  project_ids: null,
  created_at: '2026-01-02 03:04:05',
  last_used_at: null,
  revoked: false,
  ...over,
});

function reads(over: Partial<Answers> = {}): Answers {
  return {
    mcp_endpoint_info: () => ({ running: false, url: null, port: null }),
    resolve_sidecar_info: () => sidecar(),
    // The back end's own order; the page keeps its own.
    mcp_client_status: () => [
      status('claude_desktop', 'Claude Desktop'),
      status('claude_code', 'Claude Code', true),
      { ...status('cursor', 'Cursor'), error: 'IO 错误: 不是普通文件' },
    ],
    list_mcp_tokens: () => [token('a')],
    list_mcp_audit: () => [],
    ...over,
  };
}

const buttons = (text: string) =>
  [...document.querySelectorAll('button')].filter((b) => b.textContent?.replace(/\s/g, '') === text.replace(/\s/g, ''));
const click = async (b: HTMLElement) => {
  await act(async () => b.click());
  await settle();
};
const rowNames = () => [...el.querySelectorAll('.mcp-tokens tbody tr.ant-table-row td:first-child')].map((c) => c.textContent);

describe('MCP page', () => {
  it('asks the five reads at once, keeps its client order, and a failed reload keeps what is shown', async () => {
    let fail = false;
    const pending: (() => void)[] = [];
    const gate = <T,>(v: () => T) => () => new Promise<T>((r) => pending.push(() => r(v())));
    const base = reads();
    const backend = fakeBackend({
      ...Object.fromEntries(Object.entries(base).map(([k, f]) => [k, gate(() => f({}))])),
      list_mcp_tokens: () => {
        if (fail) throw { code: 'DATABASE_ERROR', message: '数据库错误: disk I/O error' };
        return gate(() => [token('a'), token('b', { revoked: true, read_only: true, last_used_at: '2026-01-03 00:00:00' })])();
      },
    });
    const seen = recordFeedback();
    await render(<McpPage />);
    // All five are asked before any has answered.
    expect(new Set(backend.calls.map((c) => c.cmd)).size).toBe(5);
    expect(backend.argsOf('list_mcp_audit')).toEqual([{ limit: 50 }]);
    await act(async () => pending.splice(0).forEach((go) => go()));
    await settle();

    expect([...el.querySelectorAll('.mcp-client')].map((r) => r.getAttribute('data-client'))).toEqual([
      'claude_code',
      'claude_desktop',
      'cursor',
    ]);
    const code = el.querySelector('[data-client="claude_code"]')!;
    expect(code.textContent).toContain('已接入');
    expect(code.textContent).toContain('/home/me/claude_code.json');
    expect(buttons('重新接入')).toHaveLength(1);
    expect(buttons('取消接入')).toHaveLength(1);
    expect(el.textContent).toContain('未启动');
    // One client's unreadable file is told on its own row; the others are shown as they are.
    expect(el.querySelector('[data-client="cursor"] .mcp-client-error')?.textContent).toBe('IO 错误: 不是普通文件');
    expect(el.querySelectorAll('.mcp-client-error')).toHaveLength(1);
    expect(rowNames()).toEqual(['令牌a', '令牌b']);
    const revoked = el.querySelectorAll('.mcp-tokens tbody tr.ant-table-row')[1];
    expect(revoked.textContent).toContain('已吊销');
    expect(revoked.textContent).toContain('只读');
    expect([...revoked.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['删除']);

    fail = true;
    await click(buttons('刷新')[0]);
    await act(async () => pending.splice(0).forEach((go) => go()));
    await settle();
    expect(argsOf(seen, 'message.error')).toEqual(['数据库错误: disk I/O error']);
    expect(rowNames()).toEqual(['令牌a', '令牌b']);
  });

  it('shows a new plain token once and drops it when its dialog closes', async () => {
    const plain = 'q'.repeat(43);
    const backend = fakeBackend(
      reads({ create_mcp_token: () => ({ info: token('n', { name: '我的' }), token: plain }) }),
    );
    recordFeedback();
    await render(<McpPage />);
    await click(buttons('新建令牌')[0]);
    const name = document.querySelector('input[placeholder="如：我的 Claude Desktop"]') as HTMLInputElement;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    await act(async () => {
      setter.call(name, '  我的 ');
      name.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await click(buttons('创建')[0]);
    await settle();
    expect(backend.argsOf('create_mcp_token')).toEqual([{ name: '  我的 ', readOnly: false, projectIds: null }]);
    expect(document.body.textContent).toContain('令牌已创建');
    expect(document.body.textContent).toContain(plain);
    // Reloaded after the change.
    expect(backend.argsOf('list_mcp_tokens')).toHaveLength(2);

    const shown = [...document.querySelectorAll('.ant-modal')].find((m) => m.textContent?.includes('令牌已创建'))!;
    await click(shown.querySelector('.ant-modal-footer button') as HTMLElement);
    expect(document.body.innerHTML).not.toContain(plain);
  });

  it('removing a client that has no entry says so and still reloads', async () => {
    const backend = fakeBackend(
      reads({ remove_mcp_from_client: () => ({ configPath: '/home/me/.claude.json', removed: false }) }),
    );
    const seen = recordFeedback();
    await render(<McpPage />);
    await click(buttons('取消接入')[0]);
    const confirm = argsOf<{ title: string; okText: string; cancelText: string; onOk: () => void }>(seen, 'modal.confirm')[0];
    expect([confirm.title, confirm.okText, confirm.cancelText]).toEqual(['取消接入 Claude Code？', '取消接入', '返回']);
    await act(async () => confirm.onOk());
    await settle();
    expect(backend.argsOf('remove_mcp_from_client')).toEqual([{ client: 'claude_code' }]);
    expect(argsOf(seen, 'message.info')).toEqual(['Claude Code 当前未接入']);
    expect(backend.argsOf('mcp_endpoint_info')).toHaveLength(2);
  });

  it('with the bridge program missing every 接入 is disabled', async () => {
    fakeBackend(reads({ resolve_sidecar_info: () => sidecar({ found: false, path: null, kind: 'missing', exists: false }) }));
    recordFeedback();
    await render(<McpPage />);
    const ins = [...buttons('接入'), ...buttons('重新接入')];
    expect(ins).toHaveLength(3);
    expect(ins.every((b) => b.disabled)).toBe(true);
    expect(el.textContent).toContain('未找到（开发环境请先运行 cmake --build build --target tessaly-comic-mcp）');
  });
});

describe('set-up dialog', () => {
  const code = CLIENTS[0];
  // Claude Code's set-up reads the data folder first.
  const systemInfo = () => ({ os: 'linux', arch: 'x86_64', app_version: '1.0.0', data_dir: '/home/me/.local/share/tz' });
  const instance = (n: number): InstanceTarget => ({
    configPath: `/home/me/.claude-instance-${n}/.claude.json`,
    isGlobal: false,
    instanceNumber: n,
    integrated: n === 3,
  });

  it('without the bridge program its OK button reads "sidecar 未就绪" and is disabled', async () => {
    fakeBackend({ discover_claude_targets: () => [], get_system_info: systemInfo });
    await render(
      <SetupDialog client={code} sidecar={sidecar({ exists: false, found: false, path: null, kind: 'missing' })} status={undefined} onClose={() => {}} onDone={() => {}} />,
    );
    const ok = buttons('sidecar 未就绪')[0];
    expect(ok.disabled).toBe(true);
    expect(document.body.textContent).toContain('sidecar 二进制未就绪，请先运行 cmake --build build --target tessaly-comic-mcp');
  });

  it('a numbered instance found first is the target: its discovered path and a numbered token name are sent', async () => {
    let done = 0;
    const backend = fakeBackend({
      get_system_info: systemInfo,
      discover_claude_targets: () => [instance(2), instance(3)],
      setup_mcp_for_client: () => ({ configPath: instance(2).configPath, tokenId: 't', tokenName: 'Claude Code #2', replacedCount: 1 }),
    });
    const seen = recordFeedback();
    await render(<SetupDialog client={code} sidecar={sidecar()} status={undefined} onClose={() => {}} onDone={() => done++} />);
    expect(document.body.textContent).toContain('写入哪个 Claude Code 实例（检测到Quenlo托管的多个实例）');
    expect(document.body.textContent).toContain('将写入：/home/me/.claude-instance-2/.claude.json');
    await click(buttons('确认接入')[0]);
    expect(backend.argsOf('setup_mcp_for_client')).toEqual([
      {
        input: {
          client: 'claude_code',
          tokenName: 'Claude Code #2',
          scope: 'user',
          configPath: '/home/me/.claude-instance-2/.claude.json',
        },
      },
    ]);
    expect(argsOf<{ title: string }>(seen, 'modal.success').map((m) => m.title)).toEqual(['已接入 Claude Code']);
    expect(done).toBe(1);
  });

  it('project scope with a blank folder warns and sends nothing', async () => {
    const backend = fakeBackend({ discover_claude_targets: () => [], get_system_info: systemInfo });
    const seen = recordFeedback();
    await render(<SetupDialog client={code} sidecar={sidecar()} status={undefined} onClose={() => {}} onDone={() => {}} />);
    const project = [...document.querySelectorAll('input[type="radio"]')][1] as HTMLInputElement;
    await click(project);
    expect(document.body.textContent).toContain('（填写项目目录后显示）');
    await click(buttons('确认接入')[0]);
    expect(argsOf(seen, 'message.warning')).toEqual(['请填写写作项目目录']);
    expect(backend.argsOf('setup_mcp_for_client')).toEqual([]);
  });
});
