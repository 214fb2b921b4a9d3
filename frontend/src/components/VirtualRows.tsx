import {
  useCallback,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type Key,
  type ReactNode,
  type Ref,
} from 'react';

// What a parent may do with the list: scroll a row to the top, and find rows by position.
export interface VirtualRowsControl {
  scrollToRow: (index: number) => void;
  // The first row whose bottom lies at or below `y` (pixels from the top of the list's content), or -1.
  rowEndingBelow: (y: number) => number;
}

interface Props {
  count: number;
  // Height of each row in pixels; rows are laid out with these, so a row must not grow past its height. With
  // `measure` it is only a first guess for rows not drawn yet.
  rowHeight: (index: number) => number;
  renderRow: (index: number) => ReactNode;
  // Whenever this value changes the list scrolls to its end (a list that grows while it is read).
  followKey?: unknown;
  className?: string;
  style?: CSSProperties;
  overscan?: number;
  // Rows of their own height (cards that grow when a picture or a player comes in): each drawn row is measured
  // and its height kept under its key, so the rows above the view keep their place as rows change.
  measure?: boolean;
  // A row's identity; rows keep their state across moves when their key goes with them (default: the index).
  rowKey?: (index: number) => Key;
  onScroll?: (el: HTMLDivElement) => void;
  control?: Ref<VirtualRowsControl>;
}

// A scrolling list that renders only the rows in view (and a few around them), so a list of thousands of rows
// costs no more to draw than a screenful.
export function VirtualRows({
  count,
  rowHeight,
  renderRow,
  followKey,
  className,
  style,
  overscan = 6,
  measure = false,
  rowKey,
  onScroll,
  control,
}: Props) {
  const box = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(600);
  const followed = useRef<unknown>(undefined);
  // Measured heights by row key, and a counter that changes whenever one of them does.
  const measured = useRef(new Map<Key, number>());
  const [measureRound, setMeasureRound] = useState(0);
  const keyOf = useCallback((i: number): Key => (rowKey ? rowKey(i) : i), [rowKey]);

  const offsets = useMemo(() => {
    const o = new Float64Array(count + 1);
    for (let i = 0; i < count; i++) o[i + 1] = o[i] + (measure ? (measured.current.get(keyOf(i)) ?? rowHeight(i)) : rowHeight(i));
    return o;
    // measureRound stands for the measured heights.
  }, [count, rowHeight, measure, keyOf, measureRound]);
  const offsetsRef = useRef(offsets);
  offsetsRef.current = offsets;
  const total = offsets[count];
  // A new follow key shows the end at once, without waiting for the scroll it causes.
  const following = followKey !== undefined && followKey !== followed.current;
  const top = following ? Math.max(0, total - height) : scrollTop;

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measureBox = () => setHeight(el.clientHeight);
    measureBox();
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measureBox);
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);

  // Following the end. Setting the scroll position lays the page out at once, so where the list's height changed
  // (the browser lays it out for the frame anyway) it is set once that layout is done, by the observer of the
  // content below; the browser stops at the end, and the scroll event that follows brings the state along.
  const content = useRef<HTMLDivElement>(null);
  const toEnd = useRef(false);
  const laidOutTotal = useRef(-1);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || !following) return;
    followed.current = followKey;
    if (total !== laidOutTotal.current && typeof ResizeObserver !== 'undefined') {
      toEnd.current = true;
      return;
    }
    toEnd.current = false;
    if (Math.abs(scrollTop - Math.max(0, total - height)) >= 1) el.scrollTop = total;
  });
  useLayoutEffect(() => {
    const el = box.current;
    const inner = content.current;
    if (!el || !inner || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver((entries) => {
      laidOutTotal.current = entries[entries.length - 1].contentRect.height;
      if (!toEnd.current) return;
      toEnd.current = false;
      el.scrollTop = el.scrollHeight;
    });
    ro.observe(inner);
    return () => ro.disconnect();
  }, []);

  // Rows report their heights as they are drawn and whenever they change. A row above the view that changes
  // moves the view by as much, so what is read stays where it is.
  const rowObserver = useMemo(() => {
    if (!measure || typeof ResizeObserver === 'undefined') return null;
    return new ResizeObserver((entries) => {
      const el = box.current;
      let changed = false;
      let shift = 0;
      for (const entry of entries) {
        const target = entry.target as HTMLElement;
        const key = (target as HTMLElement & { __rowKey?: Key }).__rowKey;
        if (key === undefined || !target.isConnected) continue;
        const h = target.offsetHeight;
        const before = measured.current.get(key);
        if (before === h) continue;
        const index = Number(target.dataset.row);
        const old = before ?? offsetsRef.current[index + 1] - offsetsRef.current[index];
        measured.current.set(key, h);
        changed = true;
        if (el && offsetsRef.current[index + 1] <= el.scrollTop) shift += h - old;
      }
      if (!changed) return;
      if (el && shift) el.scrollTop += shift;
      setMeasureRound((n) => n + 1);
    });
  }, [measure]);
  useLayoutEffect(() => () => rowObserver?.disconnect(), [rowObserver]);
  // One ref function per row key, so a drawn row is observed once and not again at every render.
  const rowRefs = useMemo(() => new Map<Key, (node: HTMLDivElement | null) => () => void>(), [rowObserver]);
  const observeRow = (key: Key) => {
    let fn = rowRefs.get(key);
    if (!fn) {
      fn = (node: HTMLDivElement | null) => {
        if (node && rowObserver) {
          (node as HTMLDivElement & { __rowKey?: Key }).__rowKey = key;
          rowObserver.observe(node);
        }
        return () => {
          if (node) rowObserver?.unobserve(node);
          rowRefs.delete(key);
        };
      };
      rowRefs.set(key, fn);
    }
    return fn;
  };

  useImperativeHandle(
    control,
    () => ({
      scrollToRow: (index: number) => {
        const el = box.current;
        if (!el || index < 0 || index >= count) return;
        el.scrollTop = offsetsRef.current[index];
        setScrollTop(el.scrollTop);
      },
      rowEndingBelow: (y: number) => {
        const o = offsetsRef.current;
        for (let i = 0; i < o.length - 1; i++) if (o[i + 1] >= y) return i;
        return -1;
      },
    }),
    [count],
  );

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
    const key = keyOf(i);
    rows.push(
      measure ? (
        <div key={key} ref={observeRow(key)} data-row={i} style={{ position: 'absolute', top: offsets[i], left: 0, right: 0 }}>
          {renderRow(i)}
        </div>
      ) : (
        <div key={key} style={{ position: 'absolute', top: offsets[i], left: 0, right: 0, height: rowHeight(i) }}>
          {renderRow(i)}
        </div>
      ),
    );
  }
  return (
    <div
      ref={box}
      className={className}
      style={{ overflowY: 'auto', position: 'relative', overflowAnchor: 'none', ...style }}
      onScroll={(e) => {
        setScrollTop(e.currentTarget.scrollTop);
        onScroll?.(e.currentTarget);
      }}
    >
      <div ref={content} style={{ height: total, position: 'relative' }}>
        {rows}
      </div>
    </div>
  );
}
