// Hears a voice: the speech provider speaks its sample sentence with the voice and style, and the page plays it.
import { mediaApi } from '../api';

// The answer is a data URL; the page plays media only from blob: URLs.
function dataUrlBlob(dataUrl: string): Blob {
  const comma = dataUrl.indexOf(',');
  const head = dataUrl.slice(5, comma);
  const body = dataUrl.slice(comma + 1);
  const type = head.split(';')[0] || 'application/octet-stream';
  if (!head.endsWith(';base64')) return new Blob([decodeURIComponent(body)], { type });
  const bin = atob(body);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return new Blob([bytes], { type });
}

// One preview plays at a time.
let playing: { audio: HTMLAudioElement; url: string } | null = null;

// Resolves once the sample is in and playing; rejects when the speech call fails.
export async function previewVoice(voice: string, style: string, modelOverride: string | null = null): Promise<void> {
  const answer = await mediaApi.previewVoice(voice.trim(), style.trim(), modelOverride);
  if (playing) {
    playing.audio.pause();
    URL.revokeObjectURL(playing.url);
  }
  const url = URL.createObjectURL(dataUrlBlob(answer));
  playing = { audio: new Audio(url), url };
  // Playback is the browser's affair; a refusal (no audio device) is not a failed call.
  playing.audio.play().catch(() => {});
}
