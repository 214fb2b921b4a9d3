// The timeline under the studio: one thumbnail per shot that focuses it on a click and moves it by dragging onto
// another, and a last tile that adds a shot. Only the tiles in view (and a few beside) are in the page, between
// two spacers that keep the strip's full width, so a chapter of hundreds of shots draws a screenful of tiles;
// pictures are read for the tiles in view through the storyboard's shared read queue, a handful at a time.
import { PictureOutlined, PlusOutlined } from '@ant-design/icons';
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { storyboardApi, type StoryboardShot } from '../../../api';
import { usePicture } from '../../../lib/pictureReads';
import { shotImageKey, shotImages } from '../mediaFiles';
import { hasImage } from '../model';

// A tile's width and the distance from one tile to the next until they are measured; how many tiles beyond each
// edge read their pictures early, and how many are drawn there (a drag or a short scroll finds them in place).
const TILE_GUESS = { tile: 64, pitch: 72 };
const EARLY = 3;
const DRAWN = 8;
// How far the pointer moves before a press becomes a drag.
const DRAG_SLOP = 5;

interface Props {
  shots: readonly StoryboardShot[];
  focusId: number | null;
  onSelect: (id: number) => void;
  onAdd: () => void;
  onReorder: (from: number, to: number) => void;
}

const Thumb = memo(function Thumb({
  shot,
  index,
  focused,
  target,
  inView,
}: {
  shot: StoryboardShot;
  index: number;
  focused: boolean;
  target: boolean;
  inView: boolean;
}) {
  const done = hasImage(shot);
  const key = done && inView ? shotImageKey(shot.id, shot.image_path ?? '', shot.updated_at) : null;
  const picture = usePicture(shotImages, key, () => storyboardApi.readShotImage(shot.id));
  const cls = ['studio-thumb', focused ? 'is-focused' : '', target ? 'is-target' : ''].filter(Boolean).join(' ');
  return (
    // The tooltip's text goes straight where the shell's tooltips read it: a drag holds the pointer captured,
    // so the tiles it passes get no mouse-over that would take a `title` away, and WebKit would show its own
    // tooltip, which stays after the drop.
    <div
      className={cls}
      data-index={index}
      data-shot-id={shot.id}
      data-native-title={`镜 ${shot.shot_no}（可拖动排序）`}
      role="button"
      aria-label={`镜 ${shot.shot_no}（可拖动排序）`}
    >
      {done && picture.url ? (
        <img src={picture.url} alt={`镜${shot.shot_no}`} draggable={false} />
      ) : (
        <div className="studio-thumb-empty">
          <PictureOutlined />
          <span>镜{shot.shot_no}</span>
        </div>
      )}
      <div className="studio-thumb-band">
        {focused ? <span>镜{shot.shot_no}</span> : <i className={`studio-dot ${shot.status === 'done' ? 'is-done' : 'is-waiting'}`} />}
      </div>
    </div>
  );
});

export function ShotTimeline({ shots, focusId, onSelect, onAdd, onReorder }: Props) {
  const strip = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ left: 0, width: 1200, ...TILE_GUESS });
  const [target, setTarget] = useState<number | null>(null);
  const drag = useRef<{ from: number; x: number; y: number; moved: boolean } | null>(null);

  const measure = useCallback(() => {
    const el = strip.current;
    if (!el) return;
    const [a, b] = el.querySelectorAll<HTMLElement>('.studio-thumb[data-index]');
    const apart = a && b ? Number(b.dataset.index) - Number(a.dataset.index) : 0;
    const pitch = apart > 0 ? (b!.offsetLeft - a!.offsetLeft) / apart : 0;
    setView((v) => {
      const next = {
        left: el.scrollLeft,
        width: el.clientWidth || 1200,
        pitch: pitch > 0 ? pitch : v.pitch,
        tile: a && a.offsetWidth > 0 ? a.offsetWidth : v.tile,
      };
      return next.left === v.left && next.width === v.width && next.pitch === v.pitch && next.tile === v.tile ? v : next;
    });
  }, []);
  useLayoutEffect(measure, [measure, shots.length > 1]);
  useEffect(() => {
    const el = strip.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [measure]);

  // The focused tile comes into view (its tile may not be drawn yet: the place is reckoned from the pitch).
  const focusIndex = shots.findIndex((s) => s.id === focusId);
  useEffect(() => {
    const el = strip.current;
    if (!el || focusIndex < 0) return;
    const start = focusIndex * view.pitch;
    if (start < el.scrollLeft) el.scrollLeft = start;
    else if (start + view.tile > el.scrollLeft + el.clientWidth) el.scrollLeft = start + view.tile - el.clientWidth;
    // Only a new focus scrolls; the pitch measured later keeps the user's own scrolling.
  }, [focusId, focusIndex]);

  const n = shots.length;
  const seenFirst = Math.floor(view.left / view.pitch);
  const seenLast = Math.ceil((view.left + view.width) / view.pitch);
  const first = Math.max(0, seenFirst - DRAWN);
  const last = Math.min(n - 1, seenLast + DRAWN);
  // The spacers stand for the tiles not drawn; the strip's gap comes once between each pair of children.
  const gap = view.pitch - view.tile;
  const before = first > 0 ? first * view.pitch - gap : 0;
  const after = last < n - 1 ? (n - 1 - last) * view.pitch - gap : 0;

  const tileAt = (x: number, y: number): number | null => {
    const el = document.elementFromPoint(x, y)?.closest<HTMLElement>('.studio-thumb');
    if (!el || !strip.current?.contains(el)) return null;
    const i = Number(el.dataset.index);
    return Number.isInteger(i) ? i : null;
  };

  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    const i = tileAt(e.clientX, e.clientY);
    if (i === null) return;
    drag.current = { from: i, x: e.clientX, y: e.clientY, moved: false };
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    if (!d.moved && Math.hypot(e.clientX - d.x, e.clientY - d.y) < DRAG_SLOP) return;
    if (!d.moved) {
      d.moved = true;
      (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    }
    const i = tileAt(e.clientX, e.clientY);
    setTarget(i !== null && i !== d.from ? i : null);
  };
  const onPointerUp = (e: React.PointerEvent) => {
    const d = drag.current;
    drag.current = null;
    setTarget(null);
    if (!d) return;
    if (!d.moved) {
      const s = shots[d.from];
      if (s) onSelect(s.id);
      return;
    }
    const to = tileAt(e.clientX, e.clientY);
    if (to !== null && to !== d.from) onReorder(d.from, to);
  };
  const onPointerCancel = () => {
    drag.current = null;
    setTarget(null);
  };

  const doneCount = shots.filter(hasImage).length;
  return (
    <div className="studio-timeline">
      <div className="studio-timeline-head">
        <strong>分镜时间线</strong>
        <span className="studio-muted">点击切换聚焦</span>
        <span className="studio-timeline-count">
          已完成 {doneCount} / {shots.length}
        </span>
      </div>
      <div
        className="studio-timeline-strip"
        ref={strip}
        onScroll={measure}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerCancel}
      >
        {before > 0 && <div className="studio-timeline-spacer" style={{ width: before }} aria-hidden />}
        {shots.slice(first, last + 1).map((s, k) => {
          const i = first + k;
          return (
            <Thumb
              key={s.id}
              shot={s}
              index={i}
              focused={s.id === focusId}
              target={i === target}
              inView={i >= seenFirst - EARLY && i <= seenLast + EARLY}
            />
          );
        })}
        {after > 0 && <div className="studio-timeline-spacer" style={{ width: after }} aria-hidden />}
        <button type="button" className="studio-thumb studio-thumb-add" onClick={onAdd} onPointerDown={(e) => e.stopPropagation()}>
          <PlusOutlined />
          <span>加镜</span>
        </button>
      </div>
    </div>
  );
}
