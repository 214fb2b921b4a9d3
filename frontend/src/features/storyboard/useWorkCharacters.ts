// The work's characters, for the voice labels and the studio's character column. A list that cannot be read
// keeps what was shown.
import { bibleApi, type Character } from '../../api';
import { useLoad } from '../../hooks/useLoad';

const NONE: Character[] = [];

export function useWorkCharacters(projectId: number): Character[] {
  return useLoad<Character[]>(() => bibleApi.listCharacters(projectId), [projectId], { initial: NONE, keep: true, report: false }).data ?? NONE;
}
