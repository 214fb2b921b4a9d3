// Which section the settings list highlights while the column scrolls.
export type SectionKey = 'provider' | 'about';

// The observer's steps: besides entering and leaving, it reports as a section's share in the watched part
// grows, so a section that first only touched the part's edge is counted once it really shows.
export const SPY_THRESHOLDS = [0, 0.01, 0.02, 0.05, 0.1, 0.2, 0.35, 0.5, 0.75, 1];

// A section shows in the watched part when it covers a real share of it: WebKit reports a section whose edge
// only touches the part (a zero or sub-pixel strip, as the one above a section scrolled to the top) as
// intersecting, Chromium does not. A section wholly inside shows however short it is.
const MIN_SHARE = 0.04;
export function sectionShows(entry: {
  isIntersecting: boolean;
  intersectionRect: { height: number };
  boundingClientRect: { height: number };
  rootBounds: { height: number } | null;
}): boolean {
  if (!entry.isIntersecting) return false;
  const seen = entry.intersectionRect.height;
  if (seen < 2) return false;
  if (seen >= entry.boundingClientRect.height - 1) return true;
  const watched = entry.rootBounds?.height ?? 0;
  return watched <= 0 || seen >= watched * MIN_SHARE;
}

// The topmost of the sections now in the watched part of the column; null when none is, which keeps the
// highlight where it is.
export function activeAfterChange<K extends string>(order: readonly K[], intersecting: ReadonlyMap<K, boolean>): K | null {
  return order.find((k) => intersecting.get(k) === true) ?? null;
}
