// What the story bible's cards and editor do with a character beyond its form: voices (AI casting, preview),
// portraits (upload, clear, copy, save, AI drawing one or a batch). Pages come and go while these run: each
// ends by reloading whichever story bible page is mounted then.
import { aiApi, dialogApi, errorCode, errorMessage, reportError, storyboardApi } from '../../api';
import type { Character, VoiceOption } from '../../api/types';
import { copyImageAsPng } from '../../lib/clipboard';
import { message } from '../../lib/feedback';
import { chosenPaths } from '../../lib/paths';
import { voiceName } from '../../lib/voiceLabel';
import { previewVoice } from '../../lib/voicePreview';
import { useBusyStore } from '../../store/busy';
import { PICTURE_EXTENSIONS, batchSummary, batchTargets, portraitFileName, refBatchKey } from './model';

const PICTURE_FILTER = [{ name: '图片', extensions: PICTURE_EXTENSIONS }];

// The mounted page's reload of its three lists.
let pageReload: (() => unknown) | null = null;
export function setBibleReload(fn: (() => unknown) | null): void {
  pageReload = fn;
}
export function reloadBible(): void {
  void pageReload?.();
}

// Busy marks of one character's portrait and voice actions.
export const portraitBusyKey = (id: number) => `refimg-one:${id}`;
export const voiceBusyKey = (id: number) => `voice:${id}`;

async function busy<T>(key: string, work: () => Promise<T>): Promise<T> {
  const marks = useBusyStore.getState();
  marks.begin(key);
  try {
    return await work();
  } finally {
    useBusyStore.getState().end(key);
  }
}

export const voiceNotice = (id: string, voices: readonly VoiceOption[]) => voiceName(id, voices) || id;

export const cardActions = {
  recommendVoice: (c: Character, voices: readonly VoiceOption[]) =>
    busy(voiceBusyKey(c.id), async () => {
      try {
        const id = (await aiApi.recommendCharacterVoice(c.id)).trim();
        await storyboardApi.setCharacterVoice(c.id, id);
        message().success(`AI 推荐音色：${voiceNotice(id, voices)}`);
        reloadBible();
      } catch (e) {
        reportError(e);
      }
    }),

  preview: (c: Pick<Character, 'id' | 'voice_id' | 'voice_style'>) =>
    busy(voiceBusyKey(c.id), () => previewVoice(c.voice_id, c.voice_style).catch((e) => reportError(e))),

  setVoice: async (c: Character, voice: string | undefined | null) => {
    try {
      await storyboardApi.setCharacterVoice(c.id, (voice ?? '').trim());
      reloadBible();
    } catch (e) {
      reportError(e);
    }
  },

  setStyle: async (c: Character, style: string) => {
    try {
      await storyboardApi.setCharacterVoiceStyle(c.id, style.trim());
      reloadBible();
    } catch (e) {
      reportError(e);
    }
  },

  upload: async (c: Character) => {
    try {
      const [src] = chosenPaths(await dialogApi.open({ multiple: false, filters: PICTURE_FILTER }));
      if (!src) return;
      await storyboardApi.importCharacterRefImage(c.id, src);
      message().success('参考图已设置');
      reloadBible();
    } catch (e) {
      reportError(e);
    }
  },

  clear: async (c: Character) => {
    try {
      await storyboardApi.clearCharacterRefImage(c.id);
      message().success('已清除参考图');
      reloadBible();
    } catch (e) {
      reportError(e);
    }
  },

  saveAs: async (c: Character) => {
    if (!c.ref_image_path) return;
    try {
      const dest = await dialogApi.save({ defaultPath: portraitFileName(c.name, c.ref_image_path), filters: PICTURE_FILTER });
      if (!dest) return;
      await storyboardApi.exportCharacterRefImage(c.id, dest);
      message().success('已保存');
    } catch (e) {
      reportError(e);
    }
  },

  // The shown picture on the clipboard as PNG.
  copy: async (url: string) => {
    try {
      await copyImageAsPng(url, { noCanvas: 'canvas 不可用', noPng: '图片转换失败' });
      message().success('已复制图片到剪贴板');
    } catch (e) {
      message().error(`复制失败：${errorMessage(e)}`);
    }
  },

  // One portrait from the prompt the user confirmed.
  drawPortrait: (c: Pick<Character, 'id' | 'name'>, prompt: string) =>
    busy(portraitBusyKey(c.id), async () => {
      try {
        await storyboardApi.generateCharacterRefImage(c.id, prompt.trim(), null);
        message().success(`「${c.name}」参考图已生成`);
        reloadBible();
      } catch (e) {
        reportError(e);
      }
    }),
};

// Portraits for every character of the work that has none, one after another. Runs to its end also when the
// page is left; a missing image provider ends it with only its dialog.
export async function drawMissingPortraits(projectId: number, characters: readonly Character[]): Promise<void> {
  const targets = batchTargets(characters);
  if (targets.length === 0) {
    message().info('所有角色都已有参考图（如需重做，请在角色卡点「重新生成」）');
    return;
  }
  const key = refBatchKey(projectId);
  const marks = useBusyStore.getState();
  if (marks.active[key]) return;
  marks.begin(key);
  let done = 0;
  let stopped = false;
  const failures: string[] = [];
  try {
    for (const c of targets) {
      try {
        await busy(portraitBusyKey(c.id), () => storyboardApi.generateCharacterRefImage(c.id, null, null));
        done += 1;
        message().success({ content: `已生成 ${done}/${targets.length}：${c.name}`, duration: 0.8 });
      } catch (e) {
        if (errorCode(e) === 'PROVIDER_NOT_CONFIGURED') {
          reportError(e);
          stopped = true;
          break;
        }
        failures.push(`${c.name}（${errorMessage(e)}）`);
      }
    }
  } finally {
    useBusyStore.getState().end(key);
    reloadBible();
  }
  if (stopped) return;
  const summary = batchSummary(done, failures);
  if (summary) message()[summary.level](summary.text);
}
