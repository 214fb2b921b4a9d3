// What both storyboard layouts share: the fixed choices of a shot, the labels of media jobs, and the rules that
// decide which shots a chapter batch takes and what its buttons read.
import type { MediaTask, ShotVideoPreview, StoryboardShot } from '../../api/types';

export const SHOT_TYPES = ['远景', '全景', '中景', '近景', '特写'];
export const CAMERA_MOVES = ['固定', '推镜', '急推', '拉镜', '摇镜', '移镜', '跟镜', '升降', '环绕', '手持', '变焦'];
export const CAMERA_ANGLES = ['俯视', '平视', '仰视', '侧视'];
export const COMPOSITIONS = ['对称', '引导线', '三角形', '对角线'];
export const LENSES = ['广角', '标准', '中焦', '长焦'];
export const LIGHTINGS = ['顺光', '侧光', '逆光', '环形光'];

export const VIDEO_DURATIONS = [4, 5, 6, 8, 10];
export const LONG_VIDEO_TARGETS: { value: number; label: string }[] = [
  { value: 0, label: '关闭（单段）' },
  { value: 10, label: '续写到 10 秒' },
  { value: 15, label: '续写到 15 秒' },
  { value: 20, label: '续写到 20 秒' },
  { value: 30, label: '续写到 30 秒' },
];

// The files the video pickers offer.
export const VIDEO_FILTER = { name: '视频', extensions: ['mp4', 'mov', 'webm', 'mkv', 'm4v'] };

const TASK_STATUS_LABELS: Record<string, string> = {
  pending: '排队中',
  running: '生成中',
  done: '已完成',
  failed: '失败',
  cancelled: '已取消',
};

export function taskStatusLabel(status: string): string {
  return Object.hasOwn(TASK_STATUS_LABELS, status) ? TASK_STATUS_LABELS[status] : status;
}

const PHASE_LABELS: Record<string, string> = { submit: '提交中…', running: '生成中…' };

// The label of a running job's phase, or undefined for a phase that has none.
export function phaseLabel(phase: string | null | undefined): string | undefined {
  return phase && Object.hasOwn(PHASE_LABELS, phase) ? PHASE_LABELS[phase] : undefined;
}

export const isRunningPhase = (phase: string | null | undefined) => phase === 'submit' || phase === 'running';

// The phases of a progress event that end a job: its records are read again and its busy state goes.
const END_PHASES: ReadonlySet<string> = new Set(['done', 'failed', 'cancelled', 'timeout']);
export const isEndPhase = (phase: string) => END_PHASES.has(phase);

const blank = (text: string | null | undefined) => !(text ?? '').trim();

// A shot's picture is in place.
export const hasImage = (s: Pick<StoryboardShot, 'status' | 'image_path'>) => s.status === 'done' && !blank(s.image_path);

// The shots each chapter batch takes.
export const imageBatchShots = (shots: readonly StoryboardShot[]) => shots.filter((s) => !blank(s.image_prompt));
export const videoBatchShots = (shots: readonly StoryboardShot[]) => shots.filter(hasImage);
export const voiceBatchShots = (shots: readonly StoryboardShot[]) => shots.filter(hasVoiceText);

export function hasVoiceText(s: Pick<StoryboardShot, 'dialogue' | 'narration'>): boolean {
  return !blank(s.dialogue) || !blank(s.narration);
}

// What "提示词" copies for the outside video sites: the image prompt and the action, blanks dropped.
export function shotPromptText(s: Pick<StoryboardShot, 'image_prompt' | 'action'>): string {
  return [s.image_prompt, s.action]
    .map((t) => (t ?? '').trim())
    .filter(Boolean)
    .join('，');
}

// The newest task of a list that comes newest first.
export const newestTask = (tasks: readonly MediaTask[]): MediaTask | undefined => tasks[0];

// The file of the newest finished task: a failed or cancelled job after it leaves it in place.
export function latestResult(tasks: readonly MediaTask[]): string | null {
  const t = tasks.find((x) => x.status === 'done' && !blank(x.result_path));
  return t ? t.result_path : null;
}

// A job of the panel still runs in the back end by its newest record.
export const taskRunning = (tasks: readonly MediaTask[]) => {
  const s = newestTask(tasks)?.status;
  return s === 'running' || s === 'pending';
};

// The label of a media panel's main button: the phase while busy, "重试" after a failed newest task, the redo
// text once a result exists, else the first-time text.
export function panelButtonLabel(
  o: { busy: boolean; phase: string | null; tasks: readonly MediaTask[] },
  texts: { busy: string; redo: string; first: string },
): string {
  if (o.busy) return phaseLabel(o.phase) ?? texts.busy;
  if (newestTask(o.tasks)?.status === 'failed') return '重试';
  return latestResult(o.tasks) ? texts.redo : texts.first;
}

// Why linking to the next shot is or is not offered in the video dialog.
export function linkHint(p: Pick<ShotVideoPreview, 'supports_last_frame' | 'next_shot_id' | 'next_shot_has_image'>): {
  enabled: boolean;
  hint: string;
} {
  if (!p.supports_last_frame) return { enabled: false, hint: '当前视频供应商不支持首尾帧（可换火山方舟 / 海螺 / 智谱）' };
  if (p.next_shot_id === null || p.next_shot_id === undefined) return { enabled: false, hint: '本章最后一镜，没有下一镜可衔接' };
  if (!p.next_shot_has_image) return { enabled: false, hint: '下一镜还没出图，先给它出图才能作尾帧' };
  return { enabled: true, hint: '以下一镜的出图作尾帧，本镜画面收束到它 —— 转场更连贯，不额外花钱' };
}

// A long-video target above the clip's duration asks for a long video; anything else is one clip.
export const wantsLongVideo = (target: number, duration: number) => target > duration;

export type BatchKind = 'image' | 'video' | 'voice';

// The active-job key of a chapter batch.
export function batchKey(kind: BatchKind, chapterId: number): string {
  return `${kind === 'image' ? 'img' : kind === 'video' ? 'vid' : 'aud'}:${chapterId}`;
}

const BATCH_TEXTS: Record<BatchKind, { idle: string; running: string; background: string }> = {
  image: { idle: '全章出图', running: '出图中', background: '后台出图中…' },
  video: { idle: '全章生成视频', running: '生成视频', background: '后台生成视频中…' },
  voice: { idle: '全章配音', running: '配音', background: '后台配音中…' },
};

export interface BatchProgress {
  done: number;
  total: number;
}

// A batch button's text: its counts while this view runs it, the background text when only its key is active.
export function batchButtonLabel(kind: BatchKind, progress: BatchProgress | null, keyActive: boolean): string {
  const t = BATCH_TEXTS[kind];
  if (progress) return `${t.running} ${progress.done}/${progress.total}`;
  return keyActive ? t.background : t.idle;
}

// The busy keys of single-shot jobs (held in the busy store, so a rebuilt view finds them).
export const shotJobKey = (kind: 'image' | 'video' | 'voice', shotId: number) => `shot-${kind}:${shotId}`;

// The shots of a list with their order swapped at `index` and `index + dir`; the same list when out of range.
export function moveShot<T>(list: readonly T[], index: number, dir: -1 | 1): T[] {
  const to = index + dir;
  if (index < 0 || index >= list.length || to < 0 || to >= list.length) return [...list];
  const out = [...list];
  [out[index], out[to]] = [out[to], out[index]];
  return out;
}
