// The chapter sidebar: the work switcher, the writing-style and job buttons, the job progress rows and the chapter
// list grouped by volume (only the rows in view are drawn: a work may hold thousands of chapters).
import {
  BookOutlined,
  DeleteOutlined,
  DownOutlined,
  EditOutlined,
  FileTextOutlined,
  MoreOutlined,
  PlusOutlined,
  RightOutlined,
  ThunderboltOutlined,
} from '@ant-design/icons';
import { Button, Dropdown, Progress, Spin, Tooltip, type MenuProps } from 'antd';
import { useCallback, useMemo, useState } from 'react';
import { useNavigate } from '../../lib/router';
import { aiApi, reportError } from '../../api';
import type { ChapterHead, Project } from '../../api/types';
import { VirtualRows } from '../../components/VirtualRows';
import { WorkSwitcher, workLine } from '../../components/WorkSwitcher';
import { useBookGenStore, useSummaryGenStore } from '../../store/misc';
import { jobLine, jobPercent, listRows, volumeGroups, type ListRow } from './model';

const VOLUME_ROW = 34;
const CHAPTER_ROW = 36;

export interface SidebarActions {
  beforeSwitch: () => Promise<void>;
  onOpen: (c: ChapterHead) => void;
  onNew: (volume?: string, after?: number) => void;
  onEdit: (c: ChapterHead) => void;
  onSummarize: (c: ChapterHead) => void;
  onDelete: (c: ChapterHead) => void;
  onStyle: () => void;
  onWholeBook: () => void;
  onBatchSummary: () => void;
  onDeleted: () => void;
}

interface Props extends SidebarActions {
  project: Project;
  chapters: ChapterHead[];
  currentId: number | null;
  loading: boolean;
}

function JobRow({ kind }: { kind: 'book' | 'summary' }) {
  const p = (kind === 'book' ? useBookGenStore : useSummaryGenStore)();
  if (!p.running) return null;
  // A stop that fails says why (the job then runs on).
  const stop = () => {
    (kind === 'book' ? aiApi.cancelGenerateAllChapters() : aiApi.cancelSummarizeAllChapters()).catch((e) => reportError(e));
  };
  return (
    <div className="ws-job" data-job={kind}>
      <div className="ws-job-line">
        <span className="ws-job-text">{jobLine(kind === 'book' ? '后台生成中 ' : '批量摘要中 ', p)}</span>
        <Button size="small" danger onClick={stop}>
          停止
        </Button>
      </div>
      <Progress percent={jobPercent(p)} size="small" showInfo={false} />
    </div>
  );
}

// A chapter's menu, opened at a point of the window: where the row was right-clicked, or below its menu button.
interface RowMenu {
  chapter: ChapterHead;
  x: number;
  y: number;
}

function menuItems(chapter: ChapterHead, actions: SidebarActions): MenuProps['items'] {
  return [
    { key: 'edit', label: '重命名 / 改卷', onClick: () => actions.onEdit(chapter) },
    { key: 'below', label: '在下方新建', onClick: () => actions.onNew(chapter.volume, chapter.id) },
    { key: 'summary', label: '生成摘要', onClick: () => actions.onSummarize(chapter) },
    { type: 'divider' },
    { key: 'delete', label: '删除', danger: true, onClick: () => actions.onDelete(chapter) },
  ];
}

// A row draws no menu of its own: the list has one, shared by every row (a menu per row made each visit of a
// long work's page draw dozens of them).
function ChapterRow({ chapter, open, menuOpen, onOpen, onMenu }: {
  chapter: ChapterHead;
  open: boolean;
  menuOpen: boolean;
  onOpen: (c: ChapterHead) => void;
  onMenu: (m: RowMenu) => void;
}) {
  return (
    <div
      className={`ws-chapter${open ? ' open' : ''}`}
      data-chapter-id={chapter.id}
      role="button"
      onClick={() => onOpen(chapter)}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu({ chapter, x: e.clientX, y: e.clientY });
      }}
    >
      <FileTextOutlined className="ws-chapter-icon" />
      <span className="ws-chapter-title">{chapter.title || '未命名章节'}</span>
      {open && <span className="ws-chapter-open">写作中</span>}
      <button
        type="button"
        className={`ws-chapter-menu${menuOpen ? ' ant-dropdown-open' : ''}`}
        title="章节操作"
        aria-label="章节操作"
        onClick={(e) => {
          e.stopPropagation();
          const r = e.currentTarget.getBoundingClientRect();
          onMenu({ chapter, x: r.left, y: r.bottom });
        }}
      >
        <MoreOutlined />
      </button>
    </div>
  );
}

export function ChapterSidebar({ project, chapters, currentId, loading, ...actions }: Props) {
  const navigate = useNavigate();
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(() => new Set());
  const bookRunning = useBookGenStore((s) => s.running);
  const summaryRunning = useSummaryGenStore((s) => s.running);
  const groups = useMemo(() => volumeGroups(chapters), [chapters]);
  const rows = useMemo(() => listRows(groups, collapsed), [groups, collapsed]);
  const toggle = useCallback(
    (volume: string) =>
      setCollapsed((s) => {
        const next = new Set(s);
        if (!next.delete(volume)) next.add(volume);
        return next;
      }),
    [],
  );
  const rowHeight = useCallback((i: number) => (rows[i].kind === 'volume' ? VOLUME_ROW : CHAPTER_ROW), [rows]);
  const [menu, setMenu] = useState<RowMenu | null>(null);
  const renderRow = (i: number) => {
    const row: ListRow = rows[i];
    if (row.kind === 'chapter')
      return (
        <ChapterRow
          chapter={row.chapter}
          open={row.chapter.id === currentId}
          menuOpen={menu?.chapter.id === row.chapter.id}
          onOpen={actions.onOpen}
          onMenu={setMenu}
        />
      );
    return (
      <div className="ws-volume" role="button" data-volume={row.volume} onClick={() => toggle(row.volume)}>
        {row.collapsed ? <RightOutlined /> : <DownOutlined />}
        <span className="ws-volume-name">{row.volume || '未分卷'}</span>
        <Tooltip title="在此卷新建章节">
          <button
            type="button"
            className="ws-volume-add"
            aria-label="在此卷新建章节"
            onClick={(e) => {
              e.stopPropagation();
              actions.onNew(row.volume);
            }}
          >
            <PlusOutlined />
          </button>
        </Tooltip>
      </div>
    );
  };

  // The work's figure follows every save: the sum of its chapters as the store holds them.
  const words = useMemo(() => chapters.reduce((n, c) => n + c.word_count, 0), [chapters]);
  const novel = (project.content_type || 'novel') === 'novel';
  const empty = chapters.length === 0;
  return (
    <aside className="ws-sidebar">
      <WorkSwitcher beforeSwitch={actions.beforeSwitch}>
        <button type="button" className="ws-work" title="切换作品">
          <span className="ws-work-title">{project.title}</span>
          <span className="ws-work-line">{workLine({ genre: project.genre, word_count: words })}</span>
        </button>
      </WorkSwitcher>
      <div className="ws-sidebar-head">
        <span className="ws-label">章节</span>
        <span className="ws-head-buttons">
          {[
            { tip: '作品写作风格（注入续写/整章，统一文风）', icon: <EditOutlined />, disabled: false, onClick: actions.onStyle },
            { tip: '一键生成全本（只补「有章纲、正文为空」的章节）', icon: <ThunderboltOutlined />, disabled: bookRunning || empty, onClick: actions.onWholeBook },
            {
              tip: '批量生成摘要（只补「有正文、缺摘要」的章节，供 AI 前文索引）',
              icon: <BookOutlined />,
              disabled: summaryRunning || empty,
              onClick: actions.onBatchSummary,
            },
            { tip: '新建章节', icon: <PlusOutlined />, disabled: false, onClick: () => actions.onNew() },
          ].map((b) => (
            <Tooltip key={b.tip} title={b.tip}>
              <Button size="small" type="text" icon={b.icon} aria-label={b.tip} disabled={b.disabled} onClick={b.onClick} />
            </Tooltip>
          ))}
        </span>
      </div>
      <JobRow kind="book" />
      <JobRow kind="summary" />
      <Spin spinning={loading} wrapperClassName="ws-list-spin">
        {empty ? (
          <div className="ws-empty-list">
            <div>{novel ? '还没有章节 · 先生成章节大纲' : '还没有脚本 · 先生成脚本结构'}</div>
            <Button type="primary" size="small" onClick={() => void navigate('/outline')}>
              {novel ? 'AI 生成章节大纲' : 'AI 生成脚本结构'}
            </Button>
            <Button type="link" size="small" onClick={() => actions.onNew()}>
              {novel ? '或手动新建第一章' : '或手动新建一段'}
            </Button>
          </div>
        ) : (
          <VirtualRows className="ws-list" count={rows.length} rowHeight={rowHeight} renderRow={renderRow} />
        )}
      </Spin>
      <Dropdown
        open={menu !== null}
        onOpenChange={(open) => {
          if (!open) setMenu(null);
        }}
        menu={{ items: menu ? menuItems(menu.chapter, actions) : [], onClick: () => setMenu(null) }}
        trigger={['click']}
      >
        <span className="ws-row-menu-anchor" style={{ left: menu?.x ?? 0, top: menu?.y ?? 0 }} />
      </Dropdown>
      <button type="button" className="ws-deleted-link" onClick={actions.onDeleted}>
        <DeleteOutlined /> 已删除的章节
      </button>
    </aside>
  );
}
