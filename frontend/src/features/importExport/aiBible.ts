// The story bible of an imported work, drafted by AI from its chapters' text (single and batch import).
import { aiApi, bibleApi, chapterApi } from '../../api';
import type { BibleImportResult, Chapter } from '../../api/types';

// The chapters' non-empty texts, one empty line apart.
export function bookText(chapters: Pick<Chapter, 'content'>[]): string {
  return chapters
    .map((c) => c.content)
    .filter((t) => t)
    .join('\n\n');
}

// Extracts characters, world-building and timeline from the work's text and stores them; none when the work has
// no text to read. Failures reach the caller.
export async function buildBibleFromText(projectId: number): Promise<BibleImportResult | null> {
  const text = bookText(await chapterApi.list(projectId));
  if (!text.trim()) return null;
  const draft = await aiApi.extractSettings({ project_id: projectId, text });
  return bibleApi.createBibleFromDraft(projectId, draft);
}
