// Story-bible drafts (characters, world-building entries, timeline events) as the AI answers them, and the fixed
// choices of the story bible's forms; the story setup page and the story bible page both edit such drafts.
import type { CharacterSeed, SettingDraft, TimelineSeed, WorldSeed } from '../api/types';

export type EntryKind = 'character' | 'world' | 'timeline';
export type Entry = CharacterSeed | WorldSeed | TimelineSeed;

export const LIST: Record<EntryKind, keyof SettingDraft> = {
  character: 'characters',
  world: 'worldbuilding',
  timeline: 'timeline',
};

// A character's role ("定位") and a world-building entry's category ("分类"), in the order offered.
export const ROLES = ['主角', '反派', '配角', '导师', '其他'];
export const CATEGORIES = ['地点', '势力', '设定', '专有名词', '物品'];

export const emptyDraft = (): SettingDraft => ({ characters: [], worldbuilding: [], timeline: [] });

// A draft as the back end answers it, with every list present.
export function normalizeDraft(d: Partial<SettingDraft> | null | undefined): SettingDraft {
  return { characters: d?.characters ?? [], worldbuilding: d?.worldbuilding ?? [], timeline: d?.timeline ?? [] };
}

export const entriesOf = (draft: SettingDraft, kind: EntryKind): Entry[] => draft[LIST[kind]];

export const entryCount = (draft: SettingDraft | null): number =>
  draft ? draft.characters.length + draft.worldbuilding.length + draft.timeline.length : 0;

export function removeEntry(draft: SettingDraft, kind: EntryKind, index: number): SettingDraft {
  const key = LIST[kind];
  return { ...draft, [key]: draft[key].filter((_e, i) => i !== index) };
}
