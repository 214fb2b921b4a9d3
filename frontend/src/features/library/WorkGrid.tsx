// The card grid of the library, in plain markup (it is part of the first screen). Only the rows in view (and a
// couple around them) are rendered, so a library of thousands of works paints and scrolls like a small one.
import { memo, useLayoutEffect, useRef, useState, type ComponentType, type MouseEvent } from 'react';
import type { Project } from '../../api/types';
import { BookOutlined } from '../../components/icons';
import { relativeTime } from '../../lib/format';
import { laterModule } from '../../lib/kit';
import { cardFooter, placeholderIndex, statusTone } from './model';

const CARD_MIN_WIDTH = 260;
const CARD_HEIGHT = 148;
const GAP = 16;
const ROW = CARD_HEIGHT + GAP;
const SPARE_ROWS = 2;

export function CoverPlaceholder({ id, className }: { id: number; className?: string }) {
  return (
    <div className={`cover-placeholder g${placeholderIndex(id)} ${className ?? ''}`}>
      <BookOutlined />
    </div>
  );
}

const thumbs = laterModule(() => import('./CoverThumb'));
type Thumb = ComponentType<{ id: number; coverPath: string }>;

interface CardProps {
  p: Project;
  Thumb: Thumb | undefined;
  onOpen: (p: Project) => void;
  onMenu: (p: Project, x: number, y: number) => void;
}

const WorkCard = memo(function WorkCard({ p, Thumb, onOpen, onMenu }: CardProps) {
  const footer = cardFooter(p);
  return (
    <div
      className="work-card"
      role="button"
      tabIndex={0}
      data-id={p.id}
      onClick={() => onOpen(p)}
      onKeyDown={(e) => e.key === 'Enter' && onOpen(p)}
      onContextMenu={(e: MouseEvent) => {
        e.preventDefault();
        onMenu(p, e.clientX, e.clientY);
      }}
    >
      {p.cover_path && Thumb ? <Thumb id={p.id} coverPath={p.cover_path} /> : <CoverPlaceholder id={p.id} className="cover-thumb" />}
      <div className="work-card-body">
        <div className="work-card-head">
          <span className="work-title">{p.title}</span>
          <span className={`status-badge ${statusTone(p.status)}`}>{p.status}</span>
        </div>
        <div className="work-summary">{p.summary || '暂无简介'}</div>
        <div className="work-foot">
          <span className={footer.empty ? 'brand' : undefined}>{footer.text}</span>
          <span>{relativeTime(p.updated_at)}</span>
        </div>
      </div>
    </div>
  );
});

export interface WorkGridProps {
  projects: Project[];
  onCreate: () => void;
  onOpen: (p: Project) => void;
  onMenu: (p: Project, x: number, y: number) => void;
}

export function WorkGrid({ projects, onCreate, onOpen, onMenu }: WorkGridProps) {
  const box = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const [firstRow, setFirstRow] = useState(0);
  const Thumb = thumbs.use(projects.some((p) => p.cover_path))?.ProjectCoverThumb;

  // Measured before the first paint, and again on every resize.
  useLayoutEffect(() => {
    const el = box.current!;
    const measure = () => setSize({ width: el.clientWidth, height: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const cols = Math.max(1, Math.floor((size.width - 2 * GAP + GAP) / (CARD_MIN_WIDTH + GAP)));
  const count = projects.length + 1;
  const rows = Math.ceil(count / cols);
  const shownRows = Math.ceil((size.height || window.innerHeight) / ROW) + 2 * SPARE_ROWS;
  const from = Math.min(firstRow, Math.max(0, rows - 1));
  const to = Math.min(rows, from + shownRows);

  const onScroll = () => {
    const row = Math.max(0, Math.floor(box.current!.scrollTop / ROW) - SPARE_ROWS);
    if (row !== firstRow) setFirstRow(row);
  };

  const cells = [];
  for (let i = from * cols; i < Math.min(count, to * cols); i++) {
    if (i === 0) {
      cells.push(
        <button key="new" type="button" className="work-card new-card" onClick={onCreate}>
          <span className="new-plus">＋</span>
          新建作品
        </button>,
      );
    } else {
      const p = projects[i - 1];
      cells.push(<WorkCard key={p.id} p={p} Thumb={Thumb} onOpen={onOpen} onMenu={onMenu} />);
    }
  }

  return (
    <div className="work-grid-scroll" ref={box} onScroll={onScroll}>
      <div className="work-grid-space" style={{ height: rows * ROW + GAP }}>
        <div
          className="work-grid"
          style={{ transform: `translateY(${from * ROW}px)`, gridTemplateColumns: `repeat(${cols}, minmax(0, 1fr))` }}
        >
          {cells}
        </div>
      </div>
    </div>
  );
}
