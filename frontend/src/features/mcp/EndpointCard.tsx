// "本地服务与环境": whether the endpoint runs, which instance this is, and where the bridge program lies.
import { Card, Tag, Typography } from 'antd';
import type { McpEndpointInfo, SidecarInfo } from '../../api/types';
import { EntryKey, FlavorBadge } from './FlavorBadge';
import { BUILD_BRIDGE_COMMAND, kindLabel } from './model';

export function EndpointCard({ endpoint, sidecar }: { endpoint?: McpEndpointInfo; sidecar?: SidecarInfo }) {
  return (
    <Card className="mcp-card" size="small" title="本地服务与环境">
      <div className="mcp-line" data-line="endpoint">
        <span className="mcp-key">端点：</span>
        {endpoint && (
          <>
            <Tag color={endpoint.running ? 'green' : 'default'}>{endpoint.running ? '运行中' : '未启动'}</Tag>
            {endpoint.url && <Typography.Text code>{endpoint.url}</Typography.Text>}
          </>
        )}
      </div>
      <div className="mcp-line" data-line="environment">
        <span className="mcp-key">环境：</span>
        {sidecar && (
          <>
            <FlavorBadge sidecar={sidecar} />
            <span className="mcp-kind">{kindLabel(sidecar)}</span>{' '}
            <EntryKey sidecar={sidecar} tip="开发版与正式版用不同 entry 名，可同时挂在同一客户端互不覆盖" />
          </>
        )}
      </div>
      <div className="mcp-line" data-line="sidecar">
        <span className="mcp-key">sidecar：</span>
        {sidecar &&
          (sidecar.exists && sidecar.path ? (
            <Typography.Text code className="mcp-path">
              {sidecar.path}
            </Typography.Text>
          ) : (
            <span className="mcp-missing">
              未找到（开发环境请先运行 <code>{BUILD_BRIDGE_COMMAND}</code>）
            </span>
          ))}
      </div>
    </Card>
  );
}
