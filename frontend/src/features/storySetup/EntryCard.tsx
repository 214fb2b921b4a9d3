// One entry of the story setup draft, with its three actions.
import { Button, Card, Space, Tag, Typography } from 'antd';
import type { CharacterSeed, TimelineSeed, WorldSeed } from '../../api/types';
import type { Entry, EntryKind } from './setupDraft';

interface Props {
  kind: EntryKind;
  entry: Entry;
  index: number;
  busy: boolean;
  regenerating: boolean;
  onEdit: () => void;
  onRegenerate: () => void;
  onRemove: () => void;
}

function Body({ kind, entry, index }: { kind: EntryKind; entry: Entry; index: number }) {
  if (kind === 'character') {
    const c = entry as CharacterSeed;
    return (
      <>
        <Space size={6} wrap>
          <Typography.Text strong>{c.name || '未命名角色'}</Typography.Text>
          {c.role && <Tag color="cyan">{c.role}</Tag>}
        </Space>
        {c.one_liner && <Typography.Paragraph style={{ margin: '6px 0 0' }}>{c.one_liner}</Typography.Paragraph>}
        {c.traits.length > 0 && (
          <Space size={4} wrap style={{ marginTop: 6 }}>
            {c.traits.map((t, i) => (
              <Tag key={i}>{t}</Tag>
            ))}
          </Space>
        )}
      </>
    );
  }
  if (kind === 'world') {
    const w = entry as WorldSeed;
    return (
      <>
        <Space size={6} wrap>
          {w.category && <Tag color="geekblue">{w.category}</Tag>}
          <Typography.Text strong>{w.term || '未命名词条'}</Typography.Text>
        </Space>
        {w.description && <Typography.Paragraph style={{ margin: '6px 0 0' }}>{w.description}</Typography.Paragraph>}
      </>
    );
  }
  const t = entry as TimelineSeed;
  return (
    <>
      <Typography.Text strong>{t.time_label || `事件 ${index + 1}`}</Typography.Text>
      <Typography.Paragraph style={{ margin: '6px 0 0' }}>{t.event}</Typography.Paragraph>
    </>
  );
}

export function EntryCard({ kind, entry, index, busy, regenerating, onEdit, onRegenerate, onRemove }: Props) {
  return (
    <Card size="small" data-entry={kind}>
      <Body kind={kind} entry={entry} index={index} />
      <Space size={4} style={{ display: 'flex', marginTop: 8 }}>
        <Button size="small" disabled={busy} onClick={onEdit}>
          编辑
        </Button>
        <Button size="small" disabled={busy} loading={regenerating} onClick={onRegenerate}>
          AI 重生这条
        </Button>
        <Button size="small" danger disabled={busy} onClick={onRemove}>
          移除这条
        </Button>
      </Space>
    </Card>
  );
}
