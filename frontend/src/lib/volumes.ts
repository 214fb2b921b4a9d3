// Chapters grouped by volume, as the writing page's chapter tree shows them. Apart from the chapter store: the
// shell carries every export of the stores it imports, and only the writing page groups chapters.
export interface VolumeGroup<C extends { volume: string } = { volume: string }> {
  volume: string;
  chapters: C[];
}

// Groups by volume, ordered by each volume's first chapter, keeping the chapters' order inside a group.
export function groupByVolume<C extends { volume: string }>(chapters: readonly C[]): VolumeGroup<C>[] {
  const groups: VolumeGroup<C>[] = [];
  const byVolume = new Map<string, VolumeGroup<C>>();
  for (const c of chapters) {
    let g = byVolume.get(c.volume);
    if (!g) {
      g = { volume: c.volume, chapters: [] };
      byVolume.set(c.volume, g);
      groups.push(g);
    }
    g.chapters.push(c);
  }
  return groups;
}
