// The right panel of the outline page: the parsed volumes and chapters of the outline text (only the rows in
// view are drawn: a streamed outline may hold thousands of chapters) and the raw text, which can be edited.
import { Button, Empty, Space, Typography } from 'antd';
import { useCallback, useMemo, useRef } from 'react';
import { VirtualRows } from '../../components/VirtualRows';
import { useFrameSelector } from '../../hooks/useFrameSelector';
import { useAiOutputStore } from '../../store/ai';
import { OutlineParser, type OutlineVolume, type ParsedOutline } from './parseOutline';
import { RawOutlineEditor } from './RawOutlineEditor';
import type { OutlineWords } from './outlineMode';

type Row =
  | { kind: 'volume'; name: string; count: number }
  | { kind: 'chapter'; n: number; title: string; summary: string }
  | { kind: 'generating' };

const VOLUME_ROW = 36;
const CHAPTER_ROW = 46;
const GENERATING_ROW = 30;
const RAW_PLACEHOLDER = '# 第一卷 卷名\n1. 章节标题 | 一句话章纲';

function volumeRows(v: OutlineVolume): Row[] {
  const rows: Row[] = [{ kind: 'volume', name: v.name, count: v.chapters.length }];
  v.chapters.forEach((c, i) => rows.push({ kind: 'chapter', n: i + 1, title: c.title, summary: c.summary }));
  return rows;
}

// The rows of the preview. A parsed outline keeps the volumes that later text cannot change (all but the last)
// from one answer to the next, so their rows are made once and kept with them.
function useRows(parsed: ParsedOutline, generating: boolean): Row[] {
  const made = useRef(new WeakMap<OutlineVolume, Row[]>());
  return useMemo(() => {
    const rows: Row[] = [];
    for (const v of parsed.volumes) {
      let own = made.current.get(v);
      if (!own) made.current.set(v, (own = volumeRows(v)));
      for (const r of own) rows.push(r);
    }
    if (generating) rows.push({ kind: 'generating' });
    return rows;
  }, [parsed, generating]);
}

// Parses the text as it grows, reading only what was added since the last time.
export function useParsedOutline(text: string): ParsedOutline {
  const parser = useRef<OutlineParser | null>(null);
  return useMemo(() => (parser.current ??= new OutlineParser()).update(text), [text]);
}

const ellipsis = { whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' } as const;

const muted = { color: 'var(--text-secondary)' } as const;

// Plain markup: a row is drawn again at every frame of a streamed outline.
function PreviewRow({ row }: { row: Row }) {
  if (row.kind === 'volume') {
    return (
      <div
        data-row="volume"
        style={{ display: 'flex', alignItems: 'center', gap: 8, height: '100%', borderBottom: '1px solid var(--border-soft)' }}
      >
        <strong style={ellipsis}>{row.name || '未分卷'}</strong>
        <span style={{ ...muted, flex: 'none' }}>{`${row.count} 章`}</span>
      </div>
    );
  }
  if (row.kind === 'generating') return <div style={{ ...muted, lineHeight: `${GENERATING_ROW}px` }}>正在生成…</div>;
  return (
    <div data-row="chapter" style={{ paddingLeft: 12, paddingTop: 4 }}>
      <div style={ellipsis}>
        <span style={muted}>{`${row.n}. `}</span>
        {row.title}
      </div>
      {row.summary && <div style={{ ...ellipsis, ...muted, fontSize: 12 }}>{row.summary}</div>}
    </div>
  );
}

interface Props {
  words: OutlineWords;
  workTitle: string | null;
  accepting: boolean;
  onRegenerate: () => void;
  onAccept: () => void;
}

// The outline text comes from the shared slot at most once a frame; only this panel is drawn again for it.
export function OutlinePreview({ words, workTitle, accepting, onRegenerate, onAccept }: Props) {
  const generating = useAiOutputStore((s) => s.outline.generating);
  const [text, flushText] = useFrameSelector(useAiOutputStore, (s) => s.outline.output);
  const parsed = useParsedOutline(text);
  const onEdit = useCallback(
    (v: string) => {
      useAiOutputStore.getState().setOutlineOutput(v);
      flushText();
    },
    [flushText],
  );
  const rows = useRows(parsed, generating);
  const rowHeight = useCallback(
    (i: number) => (rows[i].kind === 'volume' ? VOLUME_ROW : rows[i].kind === 'chapter' ? CHAPTER_ROW : GENERATING_ROW),
    [rows],
  );
  const renderRow = useCallback((i: number) => <PreviewRow row={rows[i]} />, [rows]);
  const blank = !text.trim();
  const empty = !text && !generating;

  return (
    <section className="outline-preview" style={{ display: 'flex', flexDirection: 'column', minHeight: 0, height: '100%', gap: 12 }}>
      <div style={{ display: 'flex', alignItems: 'flex-start', justifyContent: 'space-between', gap: 12 }}>
        <div style={{ minWidth: 0 }}>
          <Typography.Title level={5} style={{ margin: 0 }}>
            {`${words.previewTitle} · ${workTitle || '未选作品'}`}
          </Typography.Title>
          <Typography.Text type="secondary">{words.previewLine}</Typography.Text>
        </div>
        <Space>
          <Button onClick={onRegenerate} disabled={generating || blank}>
            重新生成
          </Button>
          <Button type="primary" onClick={onAccept} disabled={generating || blank} loading={accepting}>
            {words.accept}
          </Button>
        </Space>
      </div>
      {empty && <Empty style={{ margin: 'auto' }} description={words.emptyHint} />}
      {/* The rows and the raw text are made with the page and only shown once there is a text or a run: the
          press that starts a run draws no more than the button. */}
      <VirtualRows
        className="outline-rows"
        // Its own layout: rows drawn at every frame of a stream lay out nothing around them.
        style={{ flex: 1, minHeight: 120, contain: 'strict', display: empty ? 'none' : undefined }}
        count={rows.length}
        rowHeight={rowHeight}
        renderRow={renderRow}
        followKey={text}
      />
      <div style={{ display: empty ? 'none' : 'flex', flexDirection: 'column', gap: 6 }}>
        <Typography.Text type="secondary">{`大纲原文（可微调，采纳时以此为准 · 共 ${parsed.total} 章）`}</Typography.Text>
        <RawOutlineEditor value={text} onChange={onEdit} placeholder={RAW_PLACEHOLDER} label="大纲原文" height={200} />
      </div>
    </section>
  );
}
