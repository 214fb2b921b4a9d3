// "接入 {label}": confirms where the bridge entry goes (scope, Claude Code instance, token name) before anything
// is written, then writes it and tells the user which file changed.
import { Input, Modal, Radio, Select, Typography } from 'antd';
import { useEffect, useState } from 'react';
import { mcpApi, reportError, systemApi } from '../../api';
import type { ClientStatus, InstanceTarget, SetupResult, SidecarInfo } from '../../api/types';
import { message, modal } from '../../lib/feedback';
import { EntryKey, FlavorBadge } from './FlavorBadge';
import {
  BUILD_BRIDGE_COMMAND,
  defaultTarget,
  projectFolderProblem,
  setupInput,
  targetLabel,
  writePath,
  type ClientEntry,
  type Scope,
} from './model';

export const TOKEN_NAME_MAX = 40;
const EXAMPLE_FOLDER = '/home/me/novels/my-book';

export interface SetupDialogProps {
  client: ClientEntry | null;
  sidecar: SidecarInfo | undefined;
  status: ClientStatus | undefined;
  onClose: () => void;
  onDone: () => void;
}

export function SetupDialog({ client, sidecar, status, onClose, onDone }: SetupDialogProps) {
  const [scope, setScope] = useState<Scope>('user');
  const [folder, setFolder] = useState('');
  const [tokenName, setTokenName] = useState('');
  const [targets, setTargets] = useState<InstanceTarget[]>([]);
  const [target, setTarget] = useState<InstanceTarget | null>(null);
  const [busy, setBusy] = useState(false);
  const [dataDir, setDataDir] = useState<string | null>(null);
  const isCode = client?.key === 'claude_code';
  const ready = !!sidecar?.exists;

  // Every opening starts afresh; Claude Code's instances are looked up each time.
  useEffect(() => {
    setScope('user');
    setFolder('');
    setTokenName('');
    setTargets([]);
    setTarget(null);
    setBusy(false);
    if (client?.key !== 'claude_code') return;
    let live = true;
    // The data folder, so a project folder inside it is named as wrong before anything is written.
    systemApi.getSystemInfo().then(
      (info) => live && setDataDir(info?.data_dir || null),
      () => {},
    );
    mcpApi.discoverClaudeTargets().then(
      (found) => {
        if (!live) return;
        setTargets(found);
        setTarget(defaultTarget(found));
      },
      () => {
        // No targets: the set-up falls back to the global file.
      },
    );
    return () => {
      live = false;
    };
  }, [client]);

  if (!client) return null;
  const form = { client, scope, folder, tokenName, target, statusPath: status?.configPath ?? '' };
  const folderProblem = isCode && scope === 'project' ? projectFolderProblem(folder, dataDir) : null;

  const confirm = async () => {
    if (isCode && scope === 'project' && !folder.trim()) return void message().warning('请填写写作项目目录');
    if (folderProblem) return void message().warning(folderProblem);
    setBusy(true);
    let result: SetupResult;
    try {
      result = await mcpApi.setupForClient(setupInput(form));
    } catch (e) {
      reportError(e);
      setBusy(false);
      return;
    }
    setBusy(false);
    onClose();
    showDone(client.label, result);
    onDone();
  };

  return (
    <Modal
      open
      title={`接入 ${client.label}`}
      mask={{ closable: false }}
      okText={ready ? '确认接入' : 'sidecar 未就绪'}
      okButtonProps={{ disabled: !ready }}
      cancelText="取消"
      confirmLoading={busy}
      onOk={() => void confirm()}
      onCancel={onClose}
      destroyOnHidden
    >
      <div className="mcp-setup">
        {sidecar && (
          <div className="mcp-line">
            <span className="mcp-key">当前实例</span>
            <FlavorBadge sidecar={sidecar} />
            <EntryKey sidecar={sidecar} />
          </div>
        )}
        {isCode && (
          <>
            <div className="mcp-field-label">作用域</div>
            <Radio.Group value={scope} onChange={(e) => setScope(e.target.value as Scope)}>
              <Radio value="user">全局（所有项目，写 ~/.claude.json）</Radio>
              <Radio value="project">指定写作项目（写 项目/.mcp.json）</Radio>
            </Radio.Group>
            {scope === 'project' && (
              <>
                <Input
                  className="mcp-folder"
                  value={folder}
                  status={folderProblem ? 'error' : undefined}
                  onChange={(e) => setFolder(e.target.value)}
                  placeholder={`写作项目目录绝对路径，如 ${EXAMPLE_FOLDER}`}
                />
                {folderProblem && <div className="mcp-folder-problem">{folderProblem}</div>}
              </>
            )}
            {scope === 'user' && targets.length > 1 && (
              <>
                <div className="mcp-field-label">写入哪个 Claude Code 实例（检测到Quenlo托管的多个实例）</div>
                <Select
                  className="mcp-target"
                  value={target?.configPath}
                  onChange={(path: string) => setTarget(targets.find((t) => t.configPath === path) ?? null)}
                  options={targets.map((t) => ({ value: t.configPath, label: targetLabel(t) }))}
                />
              </>
            )}
          </>
        )}
        <div className="mcp-field-label">令牌名称（留空自动命名）</div>
        <Input
          className="mcp-token-name"
          value={tokenName}
          maxLength={TOKEN_NAME_MAX}
          onChange={(e) => setTokenName(e.target.value)}
          placeholder="如：我的 Claude Code"
        />
        <div className="mcp-line mcp-write-path">
          <span className="mcp-key">将写入：</span>
          <Typography.Text code>{writePath(form)}</Typography.Text>
        </div>
        {!ready && (
          <div className="mcp-missing">
            sidecar 二进制未就绪，请先运行 <code>{BUILD_BRIDGE_COMMAND}</code>
          </div>
        )}
      </div>
    </Modal>
  );
}

function showDone(label: string, r: SetupResult) {
  modal().success({
    title: `已接入 ${label}`,
    content: (
      <div className="mcp-done">
        <div>配置已写入：</div>
        <Typography.Text code copyable className="mcp-done-path">
          {r.configPath}
        </Typography.Text>
        <div>
          已生成接入令牌「{r.tokenName}」{r.replacedCount > 0 ? `（已替换 ${r.replacedCount} 个旧令牌）` : ''}。请
          <b>重启 {label}</b> 后生效， 届时让它读你的小说 / 续写改稿即可。
        </div>
      </div>
    ),
  });
}
