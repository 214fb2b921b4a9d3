// Which section the settings list highlights while the column scrolls.
export type SectionKey = 'provider' | 'about';

// The topmost of the sections now in the watched part of the column; null when none is, which keeps the
// highlight where it is.
export function activeAfterChange<K extends string>(order: readonly K[], intersecting: ReadonlyMap<K, boolean>): K | null {
  return order.find((k) => intersecting.get(k) === true) ?? null;
}
