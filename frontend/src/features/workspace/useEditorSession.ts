// The page's editor session and the parts of it a component shows.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { chapterApi, reportError } from '../../api';
import type { ChapterSaved } from '../../api/types';
import { countWords } from '../../lib/wordCount';
import { useChapterStore } from '../../store/project';
import { EditorSession } from './editorSession';
import { message } from '../../lib/feedback';
import { OTHER_WRITER_KEPT } from './model';

export function newSession(): EditorSession {
  return new EditorSession({
    updateChapter: (id, input, ask) => chapterApi.update(id, input, ask.base, ask.fields, ask.keep) as Promise<ChapterSaved>,
    otherWriterKept: () => message().warning(OTHER_WRITER_KEPT),
    snapshot: (chapterId, source) => chapterApi.snapshotVersion(chapterId, source),
    chapters: () => useChapterStore.getState().chapters,
    patchChapter: (id, fields) => useChapterStore.getState().patchChapter(id, fields),
    reportError: (e) => reportError(e),
    now: () => Date.now(),
  });
}

// A value of the session, read again whenever the session tells of a change.
export function useSessionValue<T>(session: EditorSession, read: (s: EditorSession) => T): T {
  return useSyncExternalStore(
    (l) => session.subscribe(l),
    () => read(session),
  );
}

export function useSelectedText(session: EditorSession): string {
  return useSyncExternalStore(
    (l) => session.onSelection(l),
    () => session.selectedText,
  );
}

const COUNT_DELAY_MS = 300;

// The word count of the edited text, counted once typing pauses: counting a long chapter at every keystroke
// would hold up the keystroke itself.
export function useEditedWordCount(session: EditorSession): number {
  const [words, setWords] = useState(() => countWords(session.text));
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const count = () => {
      timer = null;
      setWords(countWords(session.text));
    };
    const later = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(count, COUNT_DELAY_MS);
    };
    const stop = session.onEdit((opened) => (opened ? count() : later()));
    count();
    return () => {
      stop();
      if (timer) clearTimeout(timer);
    };
  }, [session]);
  return words;
}
