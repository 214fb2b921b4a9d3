// The rules of the studio layout: which shot has the focus after a load, a delete or a step, where a new shot
// goes, how the timeline moves a shot, and the colours of a character without a portrait.
import type { MediaTask, StoryboardShot } from '../../../api/types';

// The camera moves this layout offers, in its own order.
export const STUDIO_CAMERA_MOVES = ['固定', '推镜', '拉镜', '摇镜', '移镜', '跟镜', '升降', '环绕', '手持', '急推', '变焦'];

// Six two-colour gradients for portraits that are not there yet.
export const NAME_GRADIENTS = [
  'linear-gradient(135deg, #6366f1, #a855f7)',
  'linear-gradient(135deg, #0ea5e9, #22d3ee)',
  'linear-gradient(135deg, #f97316, #facc15)',
  'linear-gradient(135deg, #10b981, #84cc16)',
  'linear-gradient(135deg, #ec4899, #f43f5e)',
  'linear-gradient(135deg, #64748b, #0f766e)',
];

// The number of a name's gradient: h = h * 31 + code over the UTF-16 code units, kept to 32 unsigned bits.
export function nameGradientIndex(name: string): number {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (Math.imul(h, 31) + name.charCodeAt(i)) >>> 0;
  return h % NAME_GRADIENTS.length;
}

// The letter on a portrait without a picture: the first character of the trimmed name, "?" for none.
export function nameInitial(name: string): string {
  const first = [...name.trim()][0];
  return first ?? '?';
}

// The focus after the shots were read: the shot it had while it is still there, else the first (none when empty).
export function keptFocus(shots: readonly Pick<StoryboardShot, 'id'>[], focus: number | null): number | null {
  if (focus !== null && shots.some((s) => s.id === focus)) return focus;
  return shots[0]?.id ?? null;
}

// Number and place of a shot added at the end: one above the largest of each (1 and 0 for an empty chapter).
export function nextShotPlace(shots: readonly Pick<StoryboardShot, 'shot_no' | 'order_index'>[]): { shot_no: number; order_index: number } {
  if (shots.length === 0) return { shot_no: 1, order_index: 0 };
  return {
    shot_no: Math.max(...shots.map((s) => s.shot_no)) + 1,
    order_index: Math.max(...shots.map((s) => s.order_index)) + 1,
  };
}

// The focus once `id` is deleted from `shots`: the shot before it, the new first when it was first, none when
// nothing is left.
export function focusAfterDelete(shots: readonly Pick<StoryboardShot, 'id'>[], id: number): number | null {
  const i = shots.findIndex((s) => s.id === id);
  const rest = shots.filter((s) => s.id !== id);
  if (rest.length === 0) return null;
  return rest[Math.max(0, i - 1)]?.id ?? rest[0].id;
}

// The focus one step back (-1) or on (1), kept within the list.
export function stepFocus(shots: readonly Pick<StoryboardShot, 'id'>[], focus: number | null, dir: -1 | 1): number | null {
  if (shots.length === 0) return null;
  const i = shots.findIndex((s) => s.id === focus);
  if (i < 0) return shots[0].id;
  return shots[Math.min(shots.length - 1, Math.max(0, i + dir))].id;
}

// The list with the item at position `from` moved to position `to` (the ones between shift by one); null when
// the positions are equal or either is outside the list.
export function moveTo<T>(list: readonly T[], from: number, to: number): T[] | null {
  const ok = (i: number) => Number.isInteger(i) && i >= 0 && i < list.length;
  if (from === to || !ok(from) || !ok(to)) return null;
  const out = [...list];
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item);
  return out;
}

// The first done task's file (tasks come newest first) and the newest status.
export function mediaFacts(tasks: readonly MediaTask[]): { status: string | null; path: string | null } {
  const done = tasks.find((t) => t.status === 'done' && (t.result_path ?? '').trim());
  return { status: tasks[0]?.status ?? null, path: done ? done.result_path : null };
}

export const isPendingOrRunning = (status: string | null | undefined) => status === 'pending' || status === 'running';

// The text over the frame while a job runs.
export function overlayText(phase: string | null): string {
  if (phase === 'submit') return '提交中…';
  if (!phase || phase === 'running') return '生成中…';
  return phase;
}
