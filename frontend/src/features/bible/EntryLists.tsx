// The world-building cards and the timeline rows.
import { DeleteOutlined, EditOutlined } from '@ant-design/icons';
import { Empty, Tag } from 'antd';
import { PlainButton } from '../../components/PlainKit';
import type { Timeline, Worldbuilding } from '../../api/types';

// Edit and delete of one entry (icon buttons named by their tooltips, their titles: see NativeTitleTooltips).
export function RowButtons({ onEdit, onDelete }: { onEdit: () => void; onDelete: () => void }) {
  return (
    <span className="bible-row-buttons">
      <PlainButton text title="编辑" label="编辑" icon={<EditOutlined />} onClick={onEdit} />
      <PlainButton text danger title="删除" label="删除" icon={<DeleteOutlined />} onClick={onDelete} />
    </span>
  );
}

interface ListProps<T> {
  items: readonly T[];
  onEdit: (item: T) => void;
  onDelete: (item: T) => void;
}

export function WorldList({ items, onEdit, onDelete }: ListProps<Worldbuilding>) {
  if (items.length === 0) return <Empty className="bible-empty" description="还没有世界观词条" />;
  return (
    <div className="bible-world-grid">
      {items.map((w) => (
        <article key={w.id} className="bible-world-card" data-term={w.term}>
          <div className="bible-card-head">
            {w.category && <Tag color="geekblue">{w.category}</Tag>}
            <span className="bible-card-name">{w.term}</span>
            <RowButtons onEdit={() => onEdit(w)} onDelete={() => onDelete(w)} />
          </div>
          {w.description && <div className="bible-world-text">{w.description}</div>}
        </article>
      ))}
    </div>
  );
}

export function TimelineList({ items, onEdit, onDelete }: ListProps<Timeline>) {
  if (items.length === 0) return <Empty className="bible-empty" description="还没有大事记" />;
  return (
    <div className="bible-timeline">
      {items.map((t) => (
        <div key={t.id} className="bible-timeline-row" data-event={t.event}>
          <span className="bible-timeline-label">{t.time_label || '—'}</span>
          <span className="bible-timeline-event">{t.event}</span>
          <RowButtons onEdit={() => onEdit(t)} onDelete={() => onDelete(t)} />
        </div>
      ))}
    </div>
  );
}
