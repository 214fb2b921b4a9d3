// "一键接入": each AI client with whether our entry is in its configuration, and the way in and out.
import { Button, Card, Tag, Tooltip, Typography } from 'antd';
import { useState } from 'react';
import { mcpApi, reportError } from '../../api';
import type { ClientStatus, SidecarInfo } from '../../api/types';
import { message, modal } from '../../lib/feedback';
import { CLIENTS, statusOf, type ClientEntry } from './model';
import { SetupDialog } from './SetupDialog';

export interface ClientsCardProps {
  statuses: ClientStatus[];
  sidecar: SidecarInfo | undefined;
  reload: () => void;
}

export function ClientsCard({ statuses, sidecar, reload }: ClientsCardProps) {
  const [setting, setSetting] = useState<ClientEntry | null>(null);
  const [removing, setRemoving] = useState<Set<string>>(new Set());
  const ready = !!sidecar?.exists;

  const markRemoving = (key: string, on: boolean) =>
    setRemoving((s) => {
      const next = new Set(s);
      if (on) next.add(key);
      else next.delete(key);
      return next;
    });

  const remove = async (c: ClientEntry) => {
    markRemoving(c.key, true);
    try {
      const r = await mcpApi.removeFromClient(c.key);
      if (r.removed) message().success(`已取消接入 ${c.label}`);
      else message().info(`${c.label} 当前未接入`);
      reload();
    } catch (e) {
      reportError(e);
    } finally {
      markRemoving(c.key, false);
    }
  };

  const askRemove = (c: ClientEntry) =>
    modal().confirm({
      title: `取消接入 ${c.label}？`,
      content:
        '将从该客户端配置移除 TessalyAI漫剧创作（保留你已有的其它 MCP server）。重启该客户端后生效。已生成的接入令牌不会自动删除，可在下方「接入令牌」吊销。',
      okText: '取消接入',
      okButtonProps: { danger: true },
      cancelText: '返回',
      onOk: () => void remove(c),
    });

  return (
    <Card className="mcp-card" size="small" title="一键接入">
      {CLIENTS.map((c) => {
        const status = statusOf(statuses, c.key);
        const connected = !!status?.connected;
        return (
          <div className="mcp-client" key={c.key} data-client={c.key}>
            <div className="mcp-client-text">
              <div className="mcp-client-name">
                {c.label}
                {connected && <Tag color="green"> 已接入</Tag>}
              </div>
              {connected ? (
                <Typography.Text type="secondary" className="mcp-client-path">
                  {status.configPath}
                </Typography.Text>
              ) : (
                <Tooltip title={c.hint}>
                  <Typography.Text type="secondary" className="mcp-client-path">
                    {c.hint}
                  </Typography.Text>
                </Tooltip>
              )}
              {status?.error && (
                <Typography.Text type="danger" className="mcp-client-error">
                  {status.error}
                </Typography.Text>
              )}
            </div>
            <div className="mcp-client-actions">
              <Button type={connected ? 'default' : 'primary'} disabled={!ready} onClick={() => setSetting(c)}>
                {connected ? '重新接入' : '接入'}
              </Button>
              {connected && (
                <Button danger loading={removing.has(c.key)} onClick={() => askRemove(c)}>
                  取消接入
                </Button>
              )}
            </div>
          </div>
        );
      })}
      <div className="mcp-note">
        点「接入」会先弹窗确认目标与作用域，确认后才写入并生成令牌。 Claude Code 可选全局 / 指定写作项目，检测到Quenlo多实例时还能选写入哪个实例。 接入 / 取消接入后均需
        <b>重启对应客户端</b>
        生效。
      </div>
      <SetupDialog
        client={setting}
        sidecar={sidecar}
        status={setting ? statusOf(statuses, setting.key) : undefined}
        onClose={() => setSetting(null)}
        onDone={reload}
      />
    </Card>
  );
}
