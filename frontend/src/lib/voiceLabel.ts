// What a shot will be voiced with, as the voice panels show it, and how a voice id reads.
import type { Character, StoryboardShot, VoiceOption } from '../api/types';

// A character whose voice the AI picks when the chapter is dubbed.
export const AI_VOICE_ID = '__ai__';

// The label of a catalogue voice: "{label}（男）" or "{label}（女）".
export function voiceOptionLabel(v: VoiceOption): string {
  return `${v.label}（${v.gender === 'male' ? '男' : '女'}）`;
}

export function voiceName(id: string, voices: readonly VoiceOption[]): string {
  if (!id.trim()) return '';
  if (id === AI_VOICE_ID) return '🤖 由 AI 决定';
  const v = voices.find((o) => o.id === id);
  return v ? voiceOptionLabel(v) : id;
}

// A character's voice as its card shows it: "未设置" when blank, else as `voiceName` reads it.
export function characterVoiceLabel(id: string, voices: readonly VoiceOption[]): string {
  return voiceName(id, voices) || '未设置';
}

export interface ShotVoiceLabel {
  text: string;
  warning: boolean;
  // Where the missing voice is set: the story bible (a character's voice) or the voice settings.
  remedy: 'bible' | 'settings' | null;
}

type VoicedShot = Pick<StoryboardShot, 'speaker' | 'characters' | 'dialogue'>;
type VoicedCharacter = Pick<Character, 'name' | 'voice_id'>;

export function shotVoiceLabel(
  shot: VoicedShot,
  characters: readonly VoicedCharacter[],
  narratorVoice: string,
  voices: readonly VoiceOption[],
): ShotVoiceLabel {
  const voiceOf = (name: string) => {
    const key = name.trim();
    if (!key) return '';
    const c = characters.find((ch) => ch.name.trim() === key);
    return c && c.voice_id.trim() ? c.voice_id : '';
  };
  const speaker = (shot.speaker ?? '').trim();
  const spoken = voiceOf(speaker);
  if (spoken) return { text: `${speaker} · ${voiceName(spoken, voices)}`, warning: false, remedy: null };
  const names = (shot.characters ?? []).map((n) => n.trim());
  for (const name of names) {
    const id = voiceOf(name);
    if (id) return { text: `${name} · ${voiceName(id, voices)}`, warning: false, remedy: null };
  }
  const named = names.filter((n) => n);
  if ((shot.dialogue ?? '').trim() && named.length > 0) {
    return { text: `角色未设音色：${named.join('、')}`, warning: true, remedy: 'bible' };
  }
  if (narratorVoice.trim()) {
    return { text: `旁白默认 · ${voiceName(narratorVoice, voices)}`, warning: false, remedy: null };
  }
  return { text: '未设音色（将用供应商默认）', warning: true, remedy: 'settings' };
}
