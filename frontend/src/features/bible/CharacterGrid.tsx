// The character cards in as many columns as fit, drawing only the rows in view (no row beyond: a card is heavy,
// and the first paint after the rail click draws only what shows): portraits are read only for the cards shown.
import { useCallback, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { VirtualRows } from '../../components/VirtualRows';
import { CARD_HEIGHT } from './CharacterCard';

const MIN_CARD_WIDTH = 320;
const GAP = 12;

export function CharacterGrid<T>({ items, renderCard }: { items: readonly T[]; renderCard: (item: T) => ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const [columns, setColumns] = useState(3);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setColumns(Math.max(1, Math.floor((el.clientWidth + GAP) / (MIN_CARD_WIDTH + GAP))));
    measure();
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);
  const rowHeight = useCallback(() => CARD_HEIGHT + GAP, []);
  const rows = Math.ceil(items.length / columns);
  return (
    <div ref={box} className="bible-grid">
      <VirtualRows
        className="bible-grid-scroll"
        style={{ height: '100%' }}
        count={rows}
        overscan={0}
        rowHeight={rowHeight}
        renderRow={(r) => (
          <div className="bible-grid-row" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, gap: GAP }}>
            {items.slice(r * columns, r * columns + columns).map(renderCard)}
          </div>
        )}
      />
    </div>
  );
}
