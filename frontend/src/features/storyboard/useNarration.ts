// The voice-over settings a shot's voice label reads: the narrator voice and the catalogue of voices. A read
// that fails leaves the empty value (the label then asks for the setting).
import type { VoiceOption } from '../../api';
import { configApi } from '../../api';
import { useLoad } from '../../hooks/useLoad';
import { useVoiceCatalog } from '../../hooks/useVoiceCatalog';

export interface Narration {
  narrator: string;
  voices: VoiceOption[];
}

export function useNarration(): Narration {
  const { voices } = useVoiceCatalog();
  const narrator = useLoad<string>(async () => (await configApi.get('tts_narrator_voice').catch(() => '')) ?? '', [], {
    initial: '',
    report: false,
  });
  return { narrator: narrator.data ?? '', voices };
}
