// The story bible page's rules: what a form sends, how cards and notices read, the portrait batch's summary,
// and the setting drafts and the consistency check's counts.
import type {
  Chapter,
  Character,
  CharacterInput,
  ReviewItem,
  SettingDraft,
  Timeline,
  TimelineInput,
  Worldbuilding,
  WorldbuildingInput,
} from '../../api/types';
import type { BibleTab } from '../../store/bibleTab';
import { fileExtension } from '../../lib/mediaExport';

export type EditorKind = BibleTab;

const KIND_WORD: Record<EditorKind, string> = { character: '角色', worldbuilding: '世界观词条', timeline: '大事记' };
const NEW_BUTTON: Record<EditorKind, string> = { character: '新建角色', worldbuilding: '新建词条', timeline: '新建大事记' };

export const editorTitle = (kind: EditorKind, isNew: boolean) => `${isNew ? '新建' : '编辑'}${KIND_WORD[kind]}`;
export const newButtonLabel = (tab: BibleTab) => NEW_BUTTON[tab];

// Marks of the busy-marker store: a portrait batch of a work, and one character's portrait or voice action.
export const refBatchKey = (projectId: number) => `refimg:${projectId}`;

// The avatar: the first character of the name on a colour by role.
export function avatarOf(name: string, role: string): { text: string; color: string } {
  const first = Array.from(name.trim())[0] ?? '?';
  const color = role === '主角' ? '#d4380d' : role === '反派' ? '#531dab' : '#1677ff';
  return { text: first, color };
}

const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

// Free tags as typed: split at "," and "，", trimmed, blanks dropped.
export function splitTags(values: unknown): string[] {
  if (!Array.isArray(values)) return [];
  return values.flatMap((v) => (typeof v === 'string' ? v.split(/[,，]/) : [])).map((t) => t.trim()).filter(Boolean);
}

// Optional fields go out only when not blank; the back end stores a field left out as empty.
function optional<T extends object>(base: T, fields: Record<string, string>): T {
  const out: Record<string, unknown> = { ...(base as Record<string, unknown>) };
  for (const [k, v] of Object.entries(fields)) if (v) out[k] = v;
  return out as T;
}

export interface CharacterForm {
  name?: string;
  role?: string;
  one_liner?: string;
  traits?: string[];
  appearance?: string;
  personality?: string;
  relations?: string;
  notes?: string;
}

export function characterInput(projectId: number, f: CharacterForm): CharacterInput {
  const traits = splitTags(f.traits);
  const input = optional<CharacterInput>(
    { project_id: projectId, name: text(f.name) },
    {
      role: text(f.role),
      one_liner: text(f.one_liner),
      appearance: text(f.appearance),
      personality: text(f.personality),
      relations: text(f.relations),
      notes: text(f.notes),
    },
  );
  if (traits.length) input.traits = traits;
  return input;
}

export function worldInput(projectId: number, f: { category?: string; term?: string; description?: string }): WorldbuildingInput {
  return optional<WorldbuildingInput>(
    { project_id: projectId, term: text(f.term) },
    { category: text(f.category), description: text(f.description) },
  );
}

export function timelineInput(projectId: number, f: { time_label?: string; event?: string }): TimelineInput {
  return { project_id: projectId, time_label: text(f.time_label), event: text(f.event) };
}

// The form of a stored character, and of a new one.
export function characterForm(c: Character | null): Required<CharacterForm> {
  return {
    name: c?.name ?? '',
    role: c?.role || '配角',
    one_liner: c?.one_liner ?? '',
    traits: c?.traits ?? [],
    appearance: c?.appearance ?? '',
    personality: c?.personality ?? '',
    relations: c?.relations ?? '',
    notes: c?.notes ?? '',
  };
}

// The forms of a stored world-building entry and timeline event, and of new ones.
export function worldForm(w: Worldbuilding | null): { category: string; term: string; description: string } {
  return { category: w ? w.category : '设定', term: w?.term ?? '', description: w?.description ?? '' };
}
export function timelineForm(t: Timeline | null): { time_label: string; event: string } {
  return { time_label: t?.time_label ?? '', event: t?.event ?? '' };
}

// Told when an entry saved from the drawer had been changed elsewhere (an AI client) since the drawer opened.
export const CHANGED_ELSEWHERE = '此条目已在别处被修改：你改动的内容已保存，其余内容保留了新的修改';

// What the drawer saves over an entry that may have changed since it opened: every field the user changed
// keeps what they typed, every other field takes what is stored now, so a write made elsewhere meanwhile is
// not undone by the drawer's older copy. `elsewhere`: the stored entry differs from the one the drawer opened.
export function mergeOver<T extends object>(opened: T, typed: T, stored: T): { values: T; elsewhere: boolean } {
  const same = (a: unknown, b: unknown) => JSON.stringify(a ?? '') === JSON.stringify(b ?? '');
  const values = { ...typed };
  let elsewhere = false;
  for (const key of Object.keys(stored) as (keyof T)[]) {
    if (!same(stored[key], opened[key])) elsewhere = true;
    if (same(typed[key], opened[key])) values[key] = stored[key];
  }
  return { values, elsewhere };
}

// A card's style field is written only when its trimmed text differs from the stored one.
export const styleChanged = (stored: string, typed: string) => stored.trim() !== typed.trim();

// The notice after the AI filled the character form, by what else came back.
export function completionNotice(prompt: boolean, voice: boolean): string {
  const parts = [prompt && '出图提示词', voice && '配音音色'].filter(Boolean);
  return parts.length ? `AI 已补全并生成${parts.join('、')}，可微调后保存` : 'AI 已补全，可微调后保存';
}

// "{name}_参考图.{extension}" for the save dialog of a portrait.
export function portraitFileName(name: string, refPath: string): string {
  const ext = fileExtension(refPath).toLowerCase() || 'png';
  return `${name.trim() || '角色'}_参考图.${ext}`;
}

export const PICTURE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp'];

// The characters a portrait batch draws: those without a portrait, in list order.
export const batchTargets = (characters: readonly Character[]) => characters.filter((c) => !c.ref_image_path);

// The closing notice of a portrait batch; null when nothing was drawn and nothing failed.
export function batchSummary(done: number, failures: readonly string[]): { level: 'warning' | 'success'; text: string } | null {
  if (failures.length) return { level: 'warning', text: `完成 ${done} 个，失败 ${failures.length} 个：${failures.join('；')}` };
  return done > 0 ? { level: 'success', text: `参考图补全完成：共 ${done} 个` } : null;
}

// ---- AI setting sets ----

export type SettingKind = 'character' | 'worldbuilding' | 'timeline';
export const SETTING_KINDS: { value: SettingKind; label: string }[] = [
  { value: 'character', label: '角色' },
  { value: 'worldbuilding', label: '世界观' },
  { value: 'timeline', label: '时间线' },
];

// The written text an extraction reads: every chapter's content that has any, one empty line apart.
export const writtenText = (chapters: readonly Pick<Chapter, 'content'>[]) =>
  chapters
    .map((c) => c.content ?? '')
    .filter((t) => t !== '')
    .join('\n\n');

export const draftLine = (d: SettingDraft) =>
  `角色 ${d.characters.length} 个 · 世界观 ${d.worldbuilding.length} 条 · 时间线 ${d.timeline.length} 条（追加存入，不覆盖已有；可逐条剔除）`;

// ---- the consistency check ----

// Chapters worth checking: those with a word count above 0 or any text that is not blank.
export const eligibleChapters = (chapters: readonly Chapter[]) =>
  chapters.filter((c) => (c.word_count ?? 0) > 0 || (c.content ?? '').trim() !== '');

export const chapterCheckLabel = (c: Pick<Chapter, 'title' | 'word_count'>) => `${c.title}（${c.word_count ?? 0} 字）`;

// Only conflicts and broken continuity are reported; polish notes are not.
export const keptItems = (items: readonly ReviewItem[]) => items.filter((i) => i.level === '冲突' || i.level === '衔接');

export interface Finding {
  chapter: Pick<Chapter, 'id' | 'title'>;
  items: ReviewItem[];
}

// How a run ended. `checked` counts the chapters whose review answered; `firstError` is the message of the first
// review that failed. A run in which no review answered is a failure, never a clean result.
export interface CheckRun {
  findings: readonly Finding[];
  total: number;
  checked: number;
  firstError: string;
}

export function checkSummary(run: CheckRun): { level: 'warning' | 'success' | 'error'; text: string } {
  const { findings, total, checked, firstError } = run;
  if (total > 0 && checked === 0) return { level: 'error', text: `体检失败：${total} 章均未能检查（${firstError}）` };
  const items = findings.reduce((n, f) => n + f.items.length, 0);
  const result = items === 0 ? '未发现明显的设定冲突/衔接问题' : `${findings.length} 章共 ${items} 处待核对`;
  if (checked === total) return items === 0 ? { level: 'success', text: `体检完成：${result}` } : { level: 'warning', text: `体检完成：${result}` };
  return { level: 'warning', text: `体检完成：已检查 ${checked}/${total} 章，${result}；${total - checked} 章未能检查（${firstError}）` };
}

export const percent = (done: number, total: number) => (total > 0 ? Math.round((done / total) * 100) : 0);
