// The page's editor session and the parts of it a component shows.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { chapterApi, reportError } from '../../api';
import type { ChapterInput, ChapterSaved } from '../../api/types';
import { useChapterStore } from '../../store/project';
import { EditorSession } from './editorSession';
import { message } from '../../lib/feedback';
import { OTHER_WRITER_KEPT } from './model';

export function newSession(): EditorSession {
  return new EditorSession({
    // A long text goes as the editor's document: it is written into the request as the text it stands for.
    updateChapter: (id, input, ask) => chapterApi.update(id, input as ChapterInput, ask.base, ask.fields, ask.keep) as Promise<ChapterSaved>,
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

// The word count of the edited text, shown once typing pauses: the footer is not drawn again at every
// keystroke.
export function useEditedWordCount(session: EditorSession): number {
  const [words, setWords] = useState(() => session.words);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const count = () => {
      timer = null;
      setWords(session.words);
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
