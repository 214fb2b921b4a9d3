// Chapters grouped by volume, as the writing page's chapter tree shows them. Apart from the chapter store: the
// shell carries every export of the stores it imports, and only the writing page groups chapters.
import type { Chapter } from '../api/types';

export interface VolumeGroup {
  volume: string;
  chapters: Chapter[];
}

// Groups by volume, ordered by each volume's first chapter, keeping the chapters' order inside a group.
export function groupByVolume(chapters: readonly Chapter[]): VolumeGroup[] {
  const groups: VolumeGroup[] = [];
  const byVolume = new Map<string, VolumeGroup>();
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
