// A popover that changes the current work: search by title, pick, or go to the library to make a new one.
// The writing page and the story-bible page open it from their own triggers.
import { Button, Input, Popover, Spin } from 'antd';
import { useEffect, useState, type ReactNode } from 'react';
import { useNavigate } from '../lib/router';
import { projectApi, reportError } from '../api';
import type { Project } from '../api/types';
import { formatWordCount } from '../lib/format';
import { useProjectStore } from '../store/project';
import { CheckOutlined } from './icons';

type Placement = 'bottomLeft' | 'bottom' | 'bottomRight' | 'topLeft' | 'top' | 'topRight' | 'left' | 'right';

export interface WorkSwitcherProps {
  // The element that opens the popover on a click.
  children: ReactNode;
  // Awaited before the current work changes (a page saves its pending edits); a failure keeps the work.
  beforeSwitch?: () => unknown;
  placement?: Placement;
  // Controlled opening, for a page that opens the switcher from a second place.
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
}

// The works whose title holds the query, both lower-cased; a blank query keeps all.
export function filterWorks(works: readonly Project[], query: string): Project[] {
  const q = query.trim().toLowerCase();
  return q ? works.filter((w) => w.title.toLowerCase().includes(q)) : [...works];
}

// "{genre} · {words}" under a work's title.
export function workLine(w: Pick<Project, 'genre' | 'word_count'>): string {
  return `${w.genre.trim() ? w.genre : '未分类'} · ${formatWordCount(w.word_count)}`;
}

export function WorkSwitcher({ children, beforeSwitch, placement = 'bottomLeft', open: openProp, onOpenChange }: WorkSwitcherProps) {
  const [ownOpen, setOwnOpen] = useState(false);
  const open = openProp ?? ownOpen;
  const setOpen = (v: boolean) => {
    if (openProp === undefined) setOwnOpen(v);
    onOpenChange?.(v);
  };
  const [query, setQuery] = useState('');
  const [works, setWorks] = useState<Project[]>([]);
  const [loading, setLoading] = useState(false);
  const currentId = useProjectStore((s) => s.currentProjectId);
  const setCurrentProject = useProjectStore((s) => s.setCurrentProject);
  const navigate = useNavigate();

  useEffect(() => {
    if (!open) return;
    let live = true;
    setQuery('');
    setLoading(true);
    projectApi
      .list()
      .then(
        (list) => live && setWorks(list),
        (e) => live && reportError(e, { dialogs: false }),
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [open]);

  const pick = async (w: Project) => {
    setOpen(false);
    if (w.id === currentId) return;
    try {
      await beforeSwitch?.();
    } catch {
      // The page has reported why it could not let go of the current work.
      return;
    }
    setCurrentProject(w);
  };

  const go = (state?: { create: true }) => {
    setOpen(false);
    void navigate('/library', state ? { state } : undefined);
  };

  const shown = filterWorks(works, query);
  const content = (
    <div className="work-switcher" style={{ width: 300 }}>
      <Input
        autoFocus
        allowClear
        placeholder="搜索作品"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
      />
      <Spin spinning={loading}>
        <div className="work-switcher-list" role="listbox" style={{ maxHeight: 320, overflowY: 'auto', margin: '8px 0' }}>
          {shown.length === 0 ? (
            <div className="work-switcher-empty">{query.trim() ? '没有匹配的作品' : '还没有作品'}</div>
          ) : (
            shown.map((w) => (
              <div
                key={w.id}
                role="option"
                aria-selected={w.id === currentId}
                className={`work-switcher-item${w.id === currentId ? ' current' : ''}`}
                style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '6px 8px', cursor: 'pointer' }}
                onClick={() => void pick(w)}
              >
                <div style={{ flex: 1, minWidth: 0 }}>
                  <div className="work-switcher-title">{w.title}</div>
                  <div className="work-switcher-line">{workLine(w)}</div>
                </div>
                {w.id === currentId ? <CheckOutlined /> : null}
              </div>
            ))
          )}
        </div>
      </Spin>
      <div className="work-switcher-actions" style={{ display: 'flex', gap: 8 }}>
        <Button type="link" size="small" onClick={() => go({ create: true })}>
          新建作品
        </Button>
        <Button type="link" size="small" onClick={() => go()}>
          管理全部作品
        </Button>
      </div>
    </div>
  );

  return (
    <Popover trigger="click" placement={placement} open={open} onOpenChange={setOpen} content={content} arrow={false}>
      {children}
    </Popover>
  );
}
