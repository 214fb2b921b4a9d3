// One topic proposal: its title, tags, logline and whichever details the answer holds.
import { Button, Card, Space, Tag, Tooltip, Typography } from 'antd';
import { ReloadOutlined } from '../../components/icons';
import type { TopicSuggestion } from '../../api/types';

interface Props {
  topic: TopicSuggestion;
  replacing: boolean;
  onReplace: () => void;
  onAdopt: () => void;
}

export function TopicCard({ topic, replacing, onReplace, onAdopt }: Props) {
  const details: [string, string][] = [
    ['卖点：', topic.selling_point],
    ['金手指：', topic.cheat],
    ['差异化：', topic.edge],
    ['钩子：', topic.hook],
    ['知识点：', (topic.key_points ?? []).join('、')],
    ['时长：', topic.duration],
  ];
  return (
    <Card
      size="small"
      data-topic={topic.title}
      style={topic.recommended ? { borderColor: 'var(--accent)', boxShadow: '0 0 0 1px var(--accent)' } : undefined}
      title={
        <Space size={8} style={{ minWidth: 0 }}>
          <Typography.Text strong>{`《${topic.title}》`}</Typography.Text>
          {topic.recommended && <Typography.Text style={{ color: 'var(--accent)' }}>★ 推荐</Typography.Text>}
        </Space>
      }
      extra={
        <Tooltip title="换这一个">
          <Button type="text" size="small" aria-label="换这一个" icon={<ReloadOutlined />} loading={replacing} onClick={onReplace} />
        </Tooltip>
      }
    >
      <Space size={4} wrap style={{ marginBottom: 8 }}>
        {topic.genre && <Tag>{topic.genre}</Tag>}
        {topic.audience && <Tag>{topic.audience}</Tag>}
      </Space>
      <Typography.Paragraph style={{ marginBottom: 8 }}>{topic.logline}</Typography.Paragraph>
      {details
        .filter(([, v]) => v)
        .map(([label, v]) => (
          <Typography.Paragraph key={label} type="secondary" style={{ marginBottom: 4, fontSize: 13 }}>
            <Typography.Text strong>{label}</Typography.Text>
            {v}
          </Typography.Paragraph>
        ))}
      <Button type={topic.recommended ? 'primary' : 'default'} block style={{ marginTop: 8 }} onClick={onAdopt}>
        采用此选题 → 建作品
      </Button>
    </Card>
  );
}
