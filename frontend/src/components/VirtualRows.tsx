import { useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from 'react';

interface Props {
  count: number;
  // Height of each row in pixels; rows are laid out with these, so a row must not grow past its height.
  rowHeight: (index: number) => number;
  renderRow: (index: number) => ReactNode;
  // Whenever this value changes the list scrolls to its end (a list that grows while it is read).
  followKey?: unknown;
  className?: string;
  style?: CSSProperties;
  overscan?: number;
}

// A scrolling list that renders only the rows in view (and a few around them), so a list of thousands of rows
// costs no more to draw than a screenful.
export function VirtualRows({ count, rowHeight, renderRow, followKey, className, style, overscan = 6 }: Props) {
  const box = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(600);
  const followed = useRef<unknown>(undefined);

  const offsets = useMemo(() => {
    const o = new Float64Array(count + 1);
    for (let i = 0; i < count; i++) o[i + 1] = o[i] + rowHeight(i);
    return o;
  }, [count, rowHeight]);
  const total = offsets[count];
  // A new follow key shows the end at once, without waiting for the scroll it causes.
  const following = followKey !== undefined && followKey !== followed.current;
  const top = following ? Math.max(0, total - height) : scrollTop;

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setHeight(el.clientHeight);
    measure();
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el || !following) return;
    followed.current = followKey;
    // The browser stops at the end; the scroll event that follows brings the state along.
    el.scrollTop = total;
  });

  // First row whose bottom is below the top of the view.
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] <= top) lo = mid + 1;
    else hi = mid;
  }
  const first = Math.max(0, lo - overscan);
  let last = lo;
  while (last < count && offsets[last] < top + height) last++;
  last = Math.min(count, last + overscan);

  const rows: ReactNode[] = [];
  for (let i = first; i < last; i++) {
    rows.push(
      <div key={i} style={{ position: 'absolute', top: offsets[i], left: 0, right: 0, height: rowHeight(i) }}>
        {renderRow(i)}
      </div>,
    );
  }
  return (
    <div
      ref={box}
      className={className}
      style={{ overflowY: 'auto', position: 'relative', ...style }}
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
    >
      <div style={{ height: total, position: 'relative' }}>{rows}</div>
    </div>
  );
}
