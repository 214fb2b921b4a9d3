// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { CharacterSeed, SettingDraft } from '../../api/types';
import {
  entryCount,
  entryFromEditor,
  markStored,
  newEntry,
  normalizeDraft,
  putEntry,
  regeneratedCharacter,
  removeEntry,
  suggestionPremise,
  unstoredDraft,
} from './setupDraft';

const hero: CharacterSeed = {
  name: '林夜',
  role: '主角',
  one_liner: '持断剑的夜行少年',
  appearance: '',
  personality: '',
  relations: '',
  traits: ['冷峻'],
  notes: '',
};
const draft = (): SettingDraft => ({
  characters: [hero, { ...hero, name: '白鸦', role: '反派' }],
  worldbuilding: [{ category: '势力', term: '引魂宗', description: '' }],
  timeline: [{ time_label: '序章', event: '师父遇害' }],
});

describe('setup draft', () => {
  it('premise: the hand-over premise, else the first 200 characters of the outline (by character)', () => {
    expect(suggestionPremise('少年追查', '大纲')).toBe('少年追查');
    const outline = '𠀀'.repeat(150) + '章'.repeat(100);
    const head = suggestionPremise('', outline);
    expect(Array.from(head)).toHaveLength(200);
    expect(head).toBe('𠀀'.repeat(150) + '章'.repeat(50));
  });

  it('a regenerated character keeps its name and takes every other field from the answer', () => {
    const answer = { role: '配角', one_liner: '新定位', appearance: '高', personality: '冷', relations: '无', traits: [], notes: 'n' };
    expect(regeneratedCharacter(hero, answer)).toEqual({ name: '林夜', ...answer });
  });

  it('puts, appends, removes by index; an index gone meanwhile changes nothing', () => {
    const d = draft();
    const changed = putEntry(d, 'world', 0, { category: '地点', term: '北城', description: 'x' });
    expect(changed.worldbuilding[0].term).toBe('北城');
    expect(d.worldbuilding[0].term).toBe('引魂宗');
    expect(putEntry(d, 'timeline', -1, newEntry('timeline')).timeline).toHaveLength(2);
    expect(putEntry(d, 'character', 5, hero)).toBe(d);
    expect(removeEntry(d, 'character', 0).characters.map((c) => c.name)).toEqual(['白鸦']);
    expect(entryCount(removeEntry(removeEntry(d, 'world', 0), 'timeline', 0))).toBe(2);
    expect(entryCount(null)).toBe(0);
  });

  it('new entries start as the editor shows them', () => {
    expect(newEntry('character')).toMatchObject({ role: '配角', name: '', traits: [] });
    expect(newEntry('world')).toEqual({ category: '设定', term: '', description: '' });
    expect(newEntry('timeline')).toEqual({ time_label: '', event: '' });
  });

  it('the editor trims names, terms, labels and events, keeps other text as typed, fills what is missing', () => {
    expect(entryFromEditor('character', { name: ' 林夜 ', one_liner: ' 少年 ', role: undefined })).toEqual({
      name: '林夜',
      role: '',
      one_liner: ' 少年 ',
      appearance: '',
      personality: '',
      relations: '',
      traits: [],
      notes: '',
    });
    expect(entryFromEditor('world', { term: ' 宗 ', description: ' d ' })).toEqual({ category: '', term: '宗', description: ' d ' });
    expect(entryFromEditor('timeline', { time_label: ' 序 ', event: ' e ' })).toEqual({ time_label: '序', event: 'e' });
  });

  it('answers without a list get an empty one', () => {
    expect(normalizeDraft({ characters: [hero] })).toEqual({ characters: [hero], worldbuilding: [], timeline: [] });
  });

  it('entries stored once are not stored again; entries added or changed since are', () => {
    const stored = new WeakSet<object>();
    const d = draft();
    expect(unstoredDraft(d, stored)).toEqual(d);
    markStored(unstoredDraft(d, stored), stored);
    expect(entryCount(unstoredDraft(d, stored))).toBe(0);

    const later = putEntry(putEntry(d, 'character', -1, { ...hero, name: '新角色' }), 'timeline', 0, { time_label: '序章', event: '改' });
    expect(unstoredDraft(later, stored)).toEqual({
      characters: [{ ...hero, name: '新角色' }],
      worldbuilding: [],
      timeline: [{ time_label: '序章', event: '改' }],
    });
  });
});
