// The raw outline text, editable. A plain text field lays out its whole text again at every change, which for an
// outline of thousands of lines costs a tenth of a second per streamed piece; this editor draws only the lines
// in view and takes streamed text as an insertion at its end. The field shows the top of the text, so a streamed
// end is added after the frame that drew the preview and at most every APPEND_MS, not in every frame: each
// insertion costs the editor a layout of its own.
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { Annotation, EditorState } from '@codemirror/state';
import { EditorView, keymap, placeholder as placeholderText } from '@codemirror/view';
import { useCallback, useEffect, useRef } from 'react';

// Marks the changes that come from `value`, so only the user's own edits are reported.
const fromValue = Annotation.define<boolean>();

const APPEND_MS = 250;

interface Props {
  value: string;
  onChange: (text: string) => void;
  placeholder: string;
  label: string;
  height: number;
}

const theme = EditorView.theme({
  '&': {
    border: '1px solid var(--border)',
    borderRadius: '6px',
    background: 'var(--bg-secondary)',
    color: 'var(--text-primary)',
    fontSize: '14px',
  },
  '&.cm-focused': { outline: 'none', borderColor: 'var(--accent)' },
  '.cm-scroller': { fontFamily: 'inherit', lineHeight: '1.6' },
  '.cm-content': { padding: '6px 0', caretColor: 'var(--text-primary)' },
  '.cm-line': { padding: '0 11px' },
  '.cm-placeholder': { color: 'var(--text-muted)' },
});

export function RawOutlineEditor({ value, onChange, placeholder, label, height }: Props) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  // The text the editor holds, as last given or typed; a change of `value` is compared with it.
  const shown = useRef('');
  // The text it is to hold: `value`, which a pending append brings it to.
  const wanted = useRef(value);
  const appendTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;

  // Brings the editor to `wanted`: what is new at the end as an insertion, any other text as a replacement.
  const sync = useCallback(() => {
    if (appendTimer.current !== null) clearTimeout(appendTimer.current);
    appendTimer.current = null;
    const v = view.current;
    const next = wanted.current;
    if (!v || next === shown.current) return;
    const old = shown.current;
    const end = v.state.doc.length;
    const changes = next.startsWith(old) ? { from: end, insert: next.slice(old.length) } : { from: 0, to: end, insert: next };
    shown.current = next;
    v.dispatch({ changes, annotations: fromValue.of(true) });
  }, []);

  useEffect(() => {
    const v = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: '',
        extensions: [
          history(),
          keymap.of([...defaultKeymap, ...historyKeymap]),
          EditorView.lineWrapping,
          placeholderText(placeholder),
          EditorView.contentAttributes.of({ 'aria-label': label, 'aria-multiline': 'true', role: 'textbox' }),
          theme,
          EditorView.theme({ '&': { height: `${height}px` }, '.cm-scroller': { overflow: 'auto' } }),
          // An edit starts from the whole text: a pending append goes in first.
          EditorView.domEventHandlers({
            keydown: () => (sync(), false),
            beforeinput: () => (sync(), false),
            mousedown: () => (sync(), false),
            paste: () => (sync(), false),
            drop: () => (sync(), false),
            compositionstart: () => (sync(), false),
          }),
          EditorView.updateListener.of((u) => {
            if (!u.docChanged || u.transactions.every((t) => !t.docChanged || t.annotation(fromValue))) return;
            shown.current = u.state.doc.toString();
            onChangeRef.current(shown.current);
          }),
        ],
      }),
    });
    view.current = v;
    sync();
    return () => {
      if (appendTimer.current !== null) clearTimeout(appendTimer.current);
      appendTimer.current = null;
      v.destroy();
      view.current = null;
      shown.current = '';
    };
    // The editor is made once; its text follows `value` below.
  }, [sync]);

  useEffect(() => {
    wanted.current = value;
    if (value === shown.current) {
      if (appendTimer.current !== null) clearTimeout(appendTimer.current);
      appendTimer.current = null;
    } else if (value.startsWith(shown.current)) {
      // Streamed text only grows: what is new goes in with what follows it shortly.
      appendTimer.current ??= setTimeout(sync, APPEND_MS);
    } else {
      sync();
    }
  }, [value, sync]);

  // Its own layout: what the editor changes lays out nothing around it.
  return <div ref={host} style={{ height, contain: 'strict' }} />;
}
