// The story setup draft: characters, world-building entries and timeline events proposed from the accepted
// outline, edited entry by entry before they go into the story bible.
import type { CharacterDraft, CharacterSeed, SettingDraft } from '../../api/types';
import { LIST, type Entry, type EntryKind } from '../../lib/settingDraft';

export {
  CATEGORIES,
  ROLES,
  emptyDraft,
  entriesOf,
  entryCount,
  normalizeDraft,
  removeEntry,
  type Entry,
  type EntryKind,
} from '../../lib/settingDraft';

export const KIND_WORDS: Record<EntryKind, string> = { character: '角色', world: '世界观', timeline: '时间线' };

// Puts an entry at its index, or after the last one for index -1 (a new entry). An index that is gone (the entry
// was removed meanwhile) changes nothing.
export function putEntry(draft: SettingDraft, kind: EntryKind, index: number, entry: Entry): SettingDraft {
  const key = LIST[kind];
  const list = draft[key] as Entry[];
  if (index < 0) return { ...draft, [key]: [...list, entry] };
  if (index >= list.length) return draft;
  return { ...draft, [key]: list.map((e, i) => (i === index ? entry : e)) };
}

// What the drafting is asked to start from: the premise, else the head of the outline.
export function suggestionPremise(premise: string, outlineText: string): string {
  return premise || Array.from(outlineText).slice(0, 200).join('');
}

// A regenerated character keeps its name; everything else comes from the answer.
export function regeneratedCharacter(old: CharacterSeed, answer: CharacterDraft): CharacterSeed {
  return {
    name: old.name,
    role: answer.role,
    one_liner: answer.one_liner,
    appearance: answer.appearance,
    personality: answer.personality,
    relations: answer.relations,
    traits: answer.traits,
    notes: answer.notes,
  };
}

export const newEntry = (kind: EntryKind): Entry =>
  kind === 'character'
    ? { name: '', role: '配角', one_liner: '', appearance: '', personality: '', relations: '', traits: [], notes: '' }
    : kind === 'world'
      ? { category: '设定', term: '', description: '' }
      : { time_label: '', event: '' };

// The editor's values as an entry: names, terms, labels and events trimmed, the rest as typed.
export function entryFromEditor(kind: EntryKind, v: Record<string, unknown>): Entry {
  const text = (x: unknown) => (typeof x === 'string' ? x : '');
  if (kind === 'character') {
    return {
      name: text(v.name).trim(),
      role: text(v.role),
      one_liner: text(v.one_liner),
      appearance: text(v.appearance),
      personality: text(v.personality),
      relations: text(v.relations),
      traits: Array.isArray(v.traits) ? v.traits.map(text) : [],
      notes: text(v.notes),
    };
  }
  if (kind === 'world') return { category: text(v.category), term: text(v.term).trim(), description: text(v.description) };
  return { time_label: text(v.time_label).trim(), event: text(v.event).trim() };
}

// The part of the draft not yet in the story bible. Entries stored once are never stored again (a second
// press after the chapters failed only creates the chapters); an entry added or edited since is new.
export function unstoredDraft(draft: SettingDraft, stored: WeakSet<object>): SettingDraft {
  return {
    characters: draft.characters.filter((e) => !stored.has(e)),
    worldbuilding: draft.worldbuilding.filter((e) => !stored.has(e)),
    timeline: draft.timeline.filter((e) => !stored.has(e)),
  };
}

export function markStored(draft: SettingDraft, stored: WeakSet<object>): void {
  for (const e of [...draft.characters, ...draft.worldbuilding, ...draft.timeline]) stored.add(e);
}
