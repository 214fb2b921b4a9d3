// The current work's characters, world-building entries and timeline events, loaded together, and the voice
// catalogue. A reload keeps the lists shown until the new ones are in; another work shows none meanwhile.
import { bibleApi } from '../../api';
import type { Character, Timeline, Worldbuilding } from '../../api/types';
import { useLoad } from '../../hooks/useLoad';
import { useVoiceCatalog } from '../../hooks/useVoiceCatalog';

interface Lists {
  projectId: number;
  characters: Character[];
  worldbuilding: Worldbuilding[];
  timeline: Timeline[];
}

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
      return { projectId, characters, worldbuilding, timeline };
    },
    [projectId],
    { initial: null, keep: true },
  );
  const own = lists.data && lists.data.projectId === projectId ? lists.data : null;
  return {
    voices,
    characters: own?.characters ?? [],
    worldbuilding: own?.worldbuilding ?? [],
    timeline: own?.timeline ?? [],
    loading: lists.loading,
    reload: lists.reload,
  };
}
