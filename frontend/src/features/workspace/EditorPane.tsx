// The middle of the writing page: the header (title, view and mode switches, save status), the editor or its
// preview (or the storyboard handed in as children), and the footer with the word count, summary and neighbours.
import { CheckCircleFilled, FullscreenExitOutlined, FullscreenOutlined, HistoryOutlined, LoadingOutlined } from '@ant-design/icons';
import { Button, Empty, Input, Segmented, Select, Tooltip } from 'antd';
import { lazy, Suspense, useEffect, useRef, useState, type ReactNode } from 'react';
import type { ChapterHead, Project } from '../../api/types';
import { useAppStore } from '../../store/app';
import { useChapterStore } from '../../store/project';
import { ChapterEditor } from './ChapterEditor';
import type { EditorSession, SaveStatus } from './editorSession';
import { groupedNumber, neighbours, UNTITLED } from './model';
import { useEditedWordCount, useSessionValue } from './useEditorSession';

const MarkdownPreview = lazy(() => import('./MarkdownPreview').then((m) => ({ default: m.MarkdownPreview })));

export function SaveStatusBadge({ status }: { status: SaveStatus }) {
  if (status === 'saving')
    return (
      <span className="ws-save" data-status="saving">
        <LoadingOutlined /> 保存中…
      </span>
    );
  if (status === 'dirty')
    return (
      <span className="ws-save" data-status="dirty">
        <span className="ws-dot" /> 未保存
      </span>
    );
  return (
    <span className="ws-save" data-status="saved">
      <CheckCircleFilled style={{ color: 'var(--success)' }} /> 已自动保存
    </span>
  );
}

function Preview({ session, onEdit }: { session: EditorSession; onEdit: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  // Drawn again when the text changes while previewed (an adopted AI result, another chapter).
  const [, redraw] = useState(0);
  useEffect(() => session.onEdit(() => redraw((n) => n + 1)), [session]);
  const text = session.text;
  useEffect(() => {
    const el = box.current;
    const id = session.chapterId;
    if (!el || id === null) return;
    requestAnimationFrame(() => (el.scrollTop = session.scrolls.get(id) ?? 0));
  }, [session, session.chapterId]);
  return (
    <div
      ref={box}
      className="ws-preview"
      title="点击切回编辑"
      onClick={onEdit}
      onScroll={(e) => session.chapterId !== null && session.scrolls.set(session.chapterId, e.currentTarget.scrollTop)}
    >
      {text.trim() ? (
        <div className="ws-preview-body">
          <Suspense fallback={null}>
            <MarkdownPreview text={text} />
          </Suspense>
        </div>
      ) : (
        <div className="ws-muted ws-preview-empty">点击开始写作…</div>
      )}
    </div>
  );
}

function Footer({ session, chapters, summarizing, onSwitch, onSummarize, onVersions }: {
  session: EditorSession;
  chapters: ChapterHead[];
  summarizing: boolean;
  onSwitch: (c: ChapterHead) => void;
  onSummarize: () => void;
  onVersions: () => void;
}) {
  const words = useEditedWordCount(session);
  const current = useChapterStore((s) => s.currentChapter);
  const { prev, next } = neighbours(chapters, current?.id ?? null);
  const summary = current?.summary ?? '';
  return (
    <div className="ws-footer">
      <span className="ws-count">{`本章 ${groupedNumber(words)} 字`}</span>
      {summary && (
        <span className="ws-summary" title={summary}>{`摘要：${summary}`}</span>
      )}
      <span className="ws-footer-buttons">
        <Tooltip title={prev ? `上一章：${prev.title}` : '已是第一章'}>
          <Button size="small" disabled={!prev} onClick={() => prev && onSwitch(prev)}>
            上一章
          </Button>
        </Tooltip>
        <Tooltip title={next ? `下一章：${next.title}` : '已是最后一章'}>
          <Button size="small" disabled={!next} onClick={() => next && onSwitch(next)}>
            下一章
          </Button>
        </Tooltip>
        <Tooltip title="AI 生成本章摘要（用于前文脉络索引，长篇上下文更准）">
          <Button size="small" loading={summarizing} onClick={onSummarize}>
            {summary ? '更新摘要' : '生成摘要'}
          </Button>
        </Tooltip>
        <Tooltip title="查看历史版本 / 对比 / 回滚">
          <Button size="small" icon={<HistoryOutlined />} onClick={onVersions}>
            历史版本
          </Button>
        </Tooltip>
      </span>
    </div>
  );
}

interface Props {
  session: EditorSession;
  project: Project;
  chapters: ChapterHead[];
  storyboard: boolean;
  focus: boolean;
  onFocus: () => void;
  summarizing: boolean;
  onSwitch: (c: ChapterHead, summarizeLeft: boolean) => void;
  onFlush: () => void;
  onSummarize: () => void;
  onVersions: () => void;
  children?: ReactNode;
}

export function EditorPane({ session, chapters, storyboard, focus, onFocus, summarizing, onSwitch, onFlush, onSummarize, onVersions, children }: Props) {
  const [mode, setMode] = useState<'edit' | 'preview'>('edit');
  const title = useSessionValue(session, (s) => s.title);
  const status = useSessionValue(session, (s) => s.status);
  const chapterId = useSessionValue(session, (s) => s.chapterId);
  const setEditorView = useAppStore((s) => s.setEditorView);
  const layout = useAppStore((s) => s.storyboardLayout);
  const setLayout = useAppStore((s) => s.setStoryboardLayout);

  return (
    <section className="ws-editor">
      <div className="ws-editor-head">
        {storyboard && (
          <Tooltip title="切换章节">
            <Select
              size="small"
              className="ws-chapter-select"
              aria-label="切换章节"
              value={chapterId ?? undefined}
              options={chapters.map((c) => ({ value: c.id, label: c.title || UNTITLED }))}
              onChange={(id: number) => {
                const c = chapters.find((x) => x.id === id);
                if (c) onSwitch(c, false);
              }}
              showSearch={{ optionFilterProp: 'label' }}
            />
          </Tooltip>
        )}
        <Input
          className="ws-title"
          variant="borderless"
          aria-label="章节标题"
          placeholder="章节标题"
          value={title}
          disabled={chapterId === null}
          onChange={(e) => session.setTitle(e.target.value)}
          onBlur={onFlush}
        />
        <Segmented
          size="small"
          value={storyboard ? 'storyboard' : 'content'}
          options={[
            { value: 'content', label: '正文' },
            { value: 'storyboard', label: '分镜' },
          ]}
          onChange={(v) => setEditorView(String(v))}
        />
        {storyboard && (
          <Segmented
            size="small"
            value={layout === 'list' ? 'list' : 'studio'}
            options={[
              { value: 'studio', label: '编排' },
              { value: 'list', label: '列表' },
            ]}
            onChange={(v) => setLayout(String(v))}
          />
        )}
        <span style={{ visibility: storyboard ? 'hidden' : 'visible' }}>
          <Segmented
            size="small"
            value={mode}
            options={[
              { value: 'edit', label: '编辑' },
              { value: 'preview', label: '预览' },
            ]}
            onChange={(v) => setMode(v as 'edit' | 'preview')}
          />
        </span>
        <SaveStatusBadge status={status} />
        <Button size="small" type={focus ? 'primary' : 'default'} icon={focus ? <FullscreenExitOutlined /> : <FullscreenOutlined />} onClick={onFocus}>
          专注模式
        </Button>
      </div>
      <div className="ws-editor-body">
        {storyboard ? (
          children
        ) : chapterId === null ? (
          <Empty style={{ margin: 'auto', paddingTop: 120 }} description="从左侧选择或新建章节开始写作" />
        ) : mode === 'edit' ? (
          <ChapterEditor session={session} onBlur={onFlush} />
        ) : (
          <Preview session={session} onEdit={() => setMode('edit')} />
        )}
      </div>
      {!storyboard && chapterId !== null && (
        <Footer
          session={session}
          chapters={chapters}
          summarizing={summarizing}
          onSwitch={(c) => onSwitch(c, true)}
          onSummarize={onSummarize}
          onVersions={onVersions}
        />
      )}
    </section>
  );
}

