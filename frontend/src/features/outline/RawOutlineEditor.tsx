// The raw outline text, editable. A plain text field lays out its whole text again at every change, which for an
// outline of thousands of lines costs a tenth of a second per streamed piece; this editor draws only the lines
// in view and takes streamed text as an insertion at its end.
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { Annotation, EditorState } from '@codemirror/state';
import { EditorView, keymap, placeholder as placeholderText } from '@codemirror/view';
import { useEffect, useRef } from 'react';

// Marks the changes that come from `value`, so only the user's own edits are reported.
const fromValue = Annotation.define<boolean>();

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
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;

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
          EditorView.updateListener.of((u) => {
            if (!u.docChanged || u.transactions.every((t) => !t.docChanged || t.annotation(fromValue))) return;
            shown.current = u.state.doc.toString();
            onChangeRef.current(shown.current);
          }),
        ],
      }),
    });
    view.current = v;
    return () => {
      v.destroy();
      view.current = null;
      shown.current = '';
    };
    // The editor is made once; its text follows `value` below.
  }, []);

  useEffect(() => {
    const v = view.current;
    if (!v || value === shown.current) return;
    const old = shown.current;
    // Streamed text only grows: insert what is new at the end instead of replacing the whole text.
    const end = v.state.doc.length;
    const changes = value.startsWith(old) ? { from: end, insert: value.slice(old.length) } : { from: 0, to: end, insert: value };
    shown.current = value;
    v.dispatch({ changes, annotations: fromValue.of(true) });
  }, [value]);

  return <div ref={host} />;
}
