// The edits of a chapter's shots as a page holds them: typed and not sent yet, on their way to the back end,
// or stored. Each stays above the shot lists the back end answers until a list asked for after its save has
// it, so a list asked before a save and answered after it never puts the old text back on screen (nor into
// the next save of the shot, which sends the shot's values as shown).
import type { StoryboardShot } from '../api/types';
import type { ShotEdit } from './shotInput';

type Field = keyof ShotEdit;

interface Kept {
  value: unknown;
  // null while the value is not stored yet (typed, or its save still on its way); else the moment it was.
  storedAt: number | null;
  sending: boolean;
  // What the page believed the field held before this value: the shot as shown when the field was first
  // changed, or the value the page stored or sent before it. Undefined when not known.
  base: unknown;
}

export class ShotEditBook {
  // Counts stored saves: a list asked at moment m holds every save stored at or before m.
  private clock = 0;
  private kept = new Map<number, Map<Field, Kept>>();

  // The moment a list is asked for; pass it to `over` with the answer.
  ask(): number {
    return this.clock;
  }

  // A change of the shot shown on screen (`shown`: the shot as shown before it); it waits for `take`.
  edit(id: number, edit: ShotEdit, shown?: StoryboardShot) {
    let fields = this.kept.get(id);
    if (!fields) this.kept.set(id, (fields = new Map()));
    for (const [k, v] of Object.entries(edit)) {
      const was = fields.get(k as Field);
      const waiting = was && was.storedAt === null && !was.sending;
      const base = was ? (waiting ? was.base : was.value) : shown?.[k as Field];
      fields.set(k as Field, { value: v, storedAt: null, sending: false, base });
    }
  }

  // What the page believed the fields of `sent` (just taken) held before they were changed, for the fields it
  // knows that of.
  bases(id: number, sent: ShotEdit): ShotEdit {
    const fields = this.kept.get(id);
    const out: Record<string, unknown> = {};
    for (const k of Object.keys(sent)) {
      const f = fields?.get(k as Field);
      if (f && f.base !== undefined) out[k] = f.base;
    }
    return out as ShotEdit;
  }

  // The shot's changes not sent yet, now on their way; null when there are none.
  take(id: number): ShotEdit | null {
    const fields = this.kept.get(id);
    if (!fields) return null;
    const out: Record<string, unknown> = {};
    for (const [k, f] of fields) {
      if (f.storedAt !== null || f.sending) continue;
      f.sending = true;
      out[k] = f.value;
    }
    return Object.keys(out).length ? (out as ShotEdit) : null;
  }

  // Whether the shot has changes not sent yet.
  waiting(id: number): boolean {
    const fields = this.kept.get(id);
    if (!fields) return false;
    for (const f of fields.values()) if (f.storedAt === null && !f.sending) return true;
    return false;
  }

  // Shots with changes not sent yet.
  waitingIds(): number[] {
    return [...this.kept.keys()].filter((id) => this.waiting(id));
  }

  // The save of `sent` ended: stored, or failed (its fields wait for the next save unless typed over since).
  settle(id: number, sent: ShotEdit, ok: boolean) {
    const fields = this.kept.get(id);
    if (!fields) return;
    const at = ok ? ++this.clock : null;
    for (const [k, v] of Object.entries(sent)) {
      const f = fields.get(k as Field);
      if (!f || !f.sending || f.value !== v) continue;
      f.sending = false;
      if (ok) f.storedAt = at;
    }
  }

  // The shot as the page shows it: the answer of a list asked at `askedAt` under the edits it may not have.
  // Edits the answer is known to hold are dropped.
  one(shot: StoryboardShot, askedAt: number): StoryboardShot {
    const fields = this.kept.get(shot.id);
    if (!fields) return shot;
    let out: StoryboardShot | null = null;
    for (const [k, f] of fields) {
      if (f.storedAt !== null && f.storedAt <= askedAt) {
        fields.delete(k);
        continue;
      }
      out ??= { ...shot };
      (out as unknown as Record<string, unknown>)[k] = f.value;
    }
    if (fields.size === 0) this.kept.delete(shot.id);
    return out ?? shot;
  }

  over(list: StoryboardShot[], askedAt: number): StoryboardShot[] {
    return this.kept.size === 0 ? list : list.map((s) => this.one(s, askedAt));
  }

  // A shot gone (deleted): nothing of it is kept.
  drop(id: number) {
    this.kept.delete(id);
  }

  clear() {
    this.kept.clear();
  }
}
