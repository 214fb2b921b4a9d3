// The current work's characters, world-building entries and timeline events, loaded together, and the voice
// catalogue. A reload keeps the lists shown until the new ones are in; another work shows none meanwhile.
import { aiApi, bibleApi } from '../../api';
import type { Character, Timeline, VoiceOption, Worldbuilding } from '../../api/types';
import { useLoad } from '../../hooks/useLoad';

interface Lists {
  projectId: number;
  characters: Character[];
  worldbuilding: Worldbuilding[];
  timeline: Timeline[];
}

export function useBibleLists(projectId: number | null) {
  // A catalogue that cannot be read is empty.
  const voices = useLoad<VoiceOption[]>(() => aiApi.listTtsVoices(), [], { initial: [], report: false });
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
    voices: voices.data ?? [],
    characters: own?.characters ?? [],
    worldbuilding: own?.worldbuilding ?? [],
    timeline: own?.timeline ?? [],
    loading: lists.loading,
    reload: lists.reload,
  };
}
