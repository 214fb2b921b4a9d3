// The chapter's text, editable. A plain text field lays out its whole text again at every keystroke, which in a
// chapter of hundreds of thousands of characters costs far more than a frame; this editor draws only the lines
// in view. It shows the session's text and tells the session of every keystroke, selection and scroll.
import { defaultKeymap, history, historyKeymap, insertNewline } from '@codemirror/commands';
import { Annotation, EditorSelection, EditorState, Prec, type Extension } from '@codemirror/state';
import { EditorView, keymap, placeholder as placeholderText } from '@codemirror/view';
import { useEffect, useRef } from 'react';
import { countWords } from '../../lib/wordCount';
import type { EditorSession } from './editorSession';

// Marks the changes that come from the session, so only the user's own edits are reported back.
const fromSession = Annotation.define<boolean>();

const theme = EditorView.theme({
  '&': { height: '100%', background: 'transparent', color: 'var(--text-primary)', fontSize: '15px' },
  '&.cm-focused': { outline: 'none' },
  '.cm-scroller': { fontFamily: 'inherit', lineHeight: '1.9', overflow: 'auto' },
  '.cm-content': { padding: '8px 0 80px', caretColor: 'var(--text-primary)', maxWidth: '820px', margin: '0 auto' },
  '.cm-line': { padding: '0 28px' },
  '.cm-placeholder': { color: 'var(--text-muted)' },
  '.cm-selectionBackground, &.cm-focused .cm-selectionBackground': { background: 'var(--selection-bg) !important' },
});

interface Props {
  session: EditorSession;
  onBlur: () => void;
}

// Applies a remembered scroll offset once the editor has laid out its text.
function restoreScroll(view: EditorView, top: number) {
  requestAnimationFrame(() => {
    view.scrollDOM.scrollTop = top;
  });
}

export function ChapterEditor({ session, onBlur }: Props) {
  const host = useRef<HTMLDivElement>(null);
  const onBlurRef = useRef(onBlur);
  onBlurRef.current = onBlur;

  useEffect(() => {
    const extensions: Extension[] = [
      history(),
      // Enter is one line break, nothing more: the stock binding copies the line's indentation as ASCII
      // spaces, which would turn a paragraph's full-width indent into something else in the stored text.
      Prec.high(keymap.of([{ key: 'Enter', run: insertNewline }])),
      keymap.of([...defaultKeymap, ...historyKeymap]),
      EditorView.lineWrapping,
      placeholderText('开始写作…'),
      EditorView.contentAttributes.of({ 'aria-label': '正文', 'aria-multiline': 'true', role: 'textbox', class: 'chapter-text' }),
      theme,
      EditorView.updateListener.of((u) => {
        if (u.docChanged && u.transactions.some((t) => t.docChanged && !t.annotation(fromSession))) {
          // The words the change added and removed: the count follows the text without reading all of it.
          let delta = 0;
          u.changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
            if (toA > fromA) delta -= countWords(u.startState.doc.sliceString(fromA, toA));
            if (inserted.length) delta += countWords(inserted.toString());
          });
          session.typed(u.state.doc, delta);
        }
        if (u.selectionSet || u.docChanged) {
          const r = u.state.selection.main;
          session.select(r.from, r.to, r.empty ? '' : u.state.sliceDoc(r.from, r.to));
        }
      }),
      EditorView.domEventHandlers({
        // Letters an input method is still composing are not the writer's text yet: no save starts until the
        // composition ends.
        compositionstart: () => {
          session.compose(true);
          return false;
        },
        compositionend: () => {
          // The editor applies the committed text after this event: the save waits a turn for it.
          setTimeout(() => session.compose(false));
          return false;
        },
        blur: () => {
          onBlurRef.current();
          return false;
        },
      }),
    ];
    const fresh = (doc: string) => EditorState.create({ doc, extensions });
    const view = new EditorView({ parent: host.current!, state: fresh(session.text) });
    const scrolled = () => {
      if (session.chapterId !== null) session.scrolls.set(session.chapterId, view.scrollDOM.scrollTop);
    };
    view.scrollDOM.addEventListener('scroll', scrolled, { passive: true });
    restoreScroll(view, session.chapterId === null ? 0 : session.scrolls.get(session.chapterId) ?? 0);
    view.focus();
    const stop = session.onChange((c) => {
      if (c === null) {
        // Another chapter: its own text, an empty undo history, its remembered place.
        view.setState(fresh(session.text));
        restoreScroll(view, session.chapterId === null ? 0 : session.scrolls.get(session.chapterId) ?? 0);
        return;
      }
      const len = view.state.doc.length;
      const from = Math.min(c.from, len);
      const to = Math.min(Math.max(c.to, from), len);
      view.dispatch({
        changes: { from, to, insert: c.insert },
        selection: EditorSelection.cursor(from + c.insert.length),
        annotations: fromSession.of(true),
      });
    });
    return () => {
      stop();
      view.scrollDOM.removeEventListener('scroll', scrolled);
      view.destroy();
    };
    // One editor per mount; chapters and changes reach it through the session.
  }, [session]);

  return <div ref={host} className="chapter-editor" style={{ height: '100%', minHeight: 0 }} />;
}
