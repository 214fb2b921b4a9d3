// The bookshelf: header, search and the card grid paint in plain markup; the dialogs, the recycle bin and the
// right-click menu are built on the component library and come in the first time one is wanted.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useLocation, useNavigate } from '../lib/router';
import { projectApi } from '../api/coreApi';
import type { Project } from '../api/types';
import { BulbOutlined } from '../components/icons';
import { dragWindow } from '../lib/dragWindow';
import { WorkGrid } from '../features/library/WorkGrid';
import type { MenuAt, WorkTarget } from '../features/library/LibraryLayer';
import { headerTotals } from '../features/library/model';
import { useLoad } from '../hooks/useLoad';
import { laterModule } from '../lib/kit';
import { useProjectStore } from '../store/project';

const layer = laterModule(() => import('../features/library/LibraryLayer'));
// Loaded once the shelf has painted, so the first right-click or dialog does not wait for it.
const PRELOAD_AFTER_MS = 1500;
const TOOL = 'plain-button';

export function LibraryPage() {
  const navigate = useNavigate();
  const location = useLocation();
  const [text, setText] = useState('');
  // What the box holds now: every reload after a change searches with it.
  const search = useRef('');
  const list = useLoad(() => projectApi.list(search.current.trim() || undefined), [], { keep: true });
  const projects = list.data ?? [];
  const reload = list.reload;

  const [dialog, setDialog] = useState<WorkTarget>(null);
  const [binOpen, setBinOpen] = useState(false);
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const Layer = layer.use(dialog !== null || binOpen || menu !== null);

  useEffect(() => {
    const t = setTimeout(() => void layer.load().catch(() => {}), PRELOAD_AFTER_MS);
    return () => clearTimeout(t);
  }, []);

  // Sent by the work switcher's "新建作品": open the create dialog once, and forget the request so that going
  // back or reloading does not open it again.
  useEffect(() => {
    if ((location.state as { create?: boolean } | null)?.create) {
      setDialog('new');
      navigate(location.pathname, { replace: true, state: null });
    }
  }, [location.state]);

  const setCurrentProject = useProjectStore((s) => s.setCurrentProject);
  const openWork = useCallback(
    (p: Project, route = '/workspace') => {
      setCurrentProject(p);
      navigate(route);
    },
    [navigate, setCurrentProject],
  );
  const onMenu = useCallback((project: Project, x: number, y: number) => setMenu({ project, x, y }), []);
  const onCreate = useCallback(() => setDialog('new'), []);

  // The shelf as last set, so changes made one right after the other all stay.
  const shelf = useRef(projects);
  shelf.current = projects;
  const setShelf = list.setData;
  const changeShelf = useCallback(
    (change: (list: Project[]) => Project[]) => {
      if (search.current.trim()) return void reload();
      setShelf((shelf.current = change(shelf.current)));
    },
    [setShelf, reload],
  );

  const changeText = (value: string) => {
    search.current = value;
    setText(value);
    if (value === '') void reload();
  };

  return (
    <div className="library-page">
      <header className="library-header" onMouseDown={dragWindow}>
        <div className="library-brand">
          <div className="brand-title">TessalyAI漫剧创作</div>
          <div className="brand-line">Marvento</div>
        </div>
        <div className="library-heading">
          <h1>我的作品</h1>
          <span className="library-totals">{headerTotals(projects)}</span>
        </div>
        <div className="library-tools">
          <span className="search-box">
            <input
              value={text}
              placeholder="搜索作品"
              onChange={(e) => changeText(e.target.value)}
              onKeyDown={(e) => e.key === 'Enter' && void reload()}
            />
            {text && (
              <button type="button" className="search-clear" title="清除" aria-label="清除" onClick={() => changeText('')}>
                ×
              </button>
            )}
          </span>
          <button type="button" className={TOOL} onClick={() => navigate('/topic')}>
            <BulbOutlined /> AI 帮我选题
          </button>
          <button type="button" className={TOOL} onClick={() => setBinOpen(true)}>
            回收站
          </button>
          <button type="button" className={TOOL} onClick={() => navigate('/import-export')}>
            导入
          </button>
          <button type="button" className="plain-button primary" onClick={onCreate}>
            新建作品
          </button>
        </div>
      </header>
      {list.loading && <div className="library-spinner" role="status" aria-label="加载中" />}
      <WorkGrid projects={projects} onCreate={onCreate} onOpen={openWork} onMenu={onMenu} />
      {Layer && (
        <Layer.LibraryLayer
          dialog={dialog}
          binOpen={binOpen}
          menu={menu}
          closeDialog={() => setDialog(null)}
          closeBin={() => setBinOpen(false)}
          closeMenu={() => setMenu(null)}
          editWork={(p) => setDialog(p)}
          openWork={openWork}
          reload={reload}
          changeShelf={changeShelf}
        />
      )}
    </div>
  );
}
