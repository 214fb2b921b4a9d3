// The current work's characters, world-building entries and timeline events, loaded together, and the voice
// catalogue. A reload keeps the lists shown until the new ones are in, and so does a return to the page; another
// work shows none meanwhile.
import { bibleApi } from '../../api';
import type { Character, Timeline, Worldbuilding } from '../../api/types';
import { useLoad } from '../../hooks/useLoad';
import { useVoiceCatalog } from '../../hooks/useVoiceCatalog';
import { keepUnchanged } from '../../lib/keepUnchanged';

interface Lists {
  projectId: number;
  characters: Character[];
  worldbuilding: Worldbuilding[];
  timeline: Timeline[];
}

// The lists last shown: a return to the page shows them at once while they are read again.
let lastShown: Lists | null = null;

export function useBibleLists(projectId: number | null) {
  const { voices } = useVoiceCatalog();
  const lists = useLoad<Lists | null>(
    async () => {
      if (projectId === null) return null;
      const [characters, worldbuilding, timeline] = await Promise.all([
        bibleApi.listCharacters(projectId),
        bibleApi.listWorldbuilding(projectId),
        bibleApi.listTimeline(projectId),
      ]);
      // Entries that read as before stay the objects shown, so their cards are not drawn again.
      const was = lastShown?.projectId === projectId ? lastShown : null;
      return {
        projectId,
        characters: keepUnchanged(was?.characters ?? [], characters),
        worldbuilding: keepUnchanged(was?.worldbuilding ?? [], worldbuilding),
        timeline: keepUnchanged(was?.timeline ?? [], timeline),
      };
    },
    [projectId],
    { initial: lastShown?.projectId === projectId ? lastShown : null, keep: true },
  );
  const own = lists.data && lists.data.projectId === projectId ? lists.data : null;
  if (own) lastShown = own;
  return {
    voices,
    characters: own?.characters ?? [],
    worldbuilding: own?.worldbuilding ?? [],
    timeline: own?.timeline ?? [],
    loading: lists.loading,
    reload: lists.reload,
  };
}
