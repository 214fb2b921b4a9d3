// The instance's flavour: development or release builds write different entries and can share one client.
import { Tag, Tooltip } from 'antd';
import type { SidecarInfo } from '../../api/types';
import { entryKey, flavorBadge } from './model';

export function FlavorBadge({ sidecar }: { sidecar: SidecarInfo | undefined }) {
  if (!sidecar) return null;
  const f = flavorBadge(sidecar);
  return (
    <Tooltip title={f.tip}>
      <Tag className="mcp-flavor" color={f.dev ? 'orange' : 'green'}>
        {f.text}
      </Tag>
    </Tooltip>
  );
}

// "· 写入条目 mcpServers.<entry>", the key the set-up writes under.
export function EntryKey({ sidecar, tip }: { sidecar: SidecarInfo; tip?: string }) {
  const key = <code className="mcp-entry">{entryKey(sidecar)}</code>;
  return (
    <span className="mcp-entry-line">
      · 写入条目 {tip ? <Tooltip title={tip}>{key}</Tooltip> : key}
    </span>
  );
}
