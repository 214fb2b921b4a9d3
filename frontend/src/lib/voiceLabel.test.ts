// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { VoiceOption } from '../api/types';
import { characterVoiceLabel, shotVoiceLabel, voiceName } from './voiceLabel';

const voices: VoiceOption[] = [
  { id: 'v-m', label: '沉稳男声', gender: 'male' },
  { id: 'v-f', label: '温柔女声', gender: 'female' },
];
const cast = [
  { name: '林风', voice_id: 'v-m' },
  { name: ' 苏婉 ', voice_id: 'v-f' },
  { name: '老王', voice_id: '' },
  { name: '阿木', voice_id: '__ai__' },
];
const shot = (speaker: string, characters: string[], dialogue = '') => ({ speaker, characters, dialogue });

describe('voice label of a shot', () => {
  it.each([
    ['the speaker with a voice', shot('林风', ['苏婉']), '', '林风 · 沉稳男声（男）', false, null],
    ['the speaker matched by trimmed names', shot(' 苏婉', []), '', '苏婉 · 温柔女声（女）', false, null],
    ['the first character with a voice when the speaker has none', shot('老王', ['老王', '苏婉', '林风']), '', '苏婉 · 温柔女声（女）', false, null],
    ['a character left to the AI', shot('', ['阿木']), '', '阿木 · 🤖 由 AI 决定', false, null],
    ['dialogue, characters without voices', shot('', ['老王', ' ', '路人'], '快走！'), 'v-f', '角色未设音色：老王、路人', true, 'bible'],
    ['no dialogue: the narrator voice', shot('', ['老王']), 'v-m', '旁白默认 · 沉稳男声（男）', false, null],
    ['dialogue but no named character: the narrator voice', shot('', [' '], '嗯'), 'v-f', '旁白默认 · 温柔女声（女）', false, null],
    ['nothing set', shot('', ['老王'], '  '), '', '未设音色（将用供应商默认）', true, 'settings'],
    ['a narrator voice of blanks counts as none', shot('', []), '  ', '未设音色（将用供应商默认）', true, 'settings'],
  ])('%s', (_name, s, narrator, text, warning, remedy) => {
    expect(shotVoiceLabel(s, cast, narrator, voices)).toEqual({ text, warning, remedy });
  });
});

describe('voice names', () => {
  it.each([
    ['', ''],
    ['  ', ''],
    ['__ai__', '🤖 由 AI 决定'],
    ['v-m', '沉稳男声（男）'],
    ['v-f', '温柔女声（女）'],
    ['zh_unknown_voice', 'zh_unknown_voice'],
  ])('%j reads %j', (id, text) => {
    expect(voiceName(id, voices)).toBe(text);
  });
});

describe('voice label of a character card', () => {
  it.each([
    ['', '未设置'],
    [' ', '未设置'],
    ['__ai__', '🤖 由 AI 决定'],
    ['v-m', '沉稳男声（男）'],
    // Any gender but "male" reads as female.
    ['v-x', '中性声（女）'],
    ['kept_from_another_provider', 'kept_from_another_provider'],
  ])('%j reads %j', (id, text) => {
    expect(characterVoiceLabel(id, [...voices, { id: 'v-x', label: '中性声', gender: '' }])).toBe(text);
  });
});
