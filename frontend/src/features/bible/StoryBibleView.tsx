// The story bible of the current work: characters (with portraits and voices), world-building entries and
// timeline events, the AI setting sets and the consistency check of written chapters.
import { Alert, Button, Empty, Space, Spin, Tabs, Tooltip } from 'antd';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from '../../lib/router';
import { bibleApi, reportError } from '../../api';
import type { Character, Timeline, Worldbuilding } from '../../api/types';
import { ArtStylePicker } from '../../components/ArtStylePicker';
import { PageHeader } from '../../components/PageHeader';
import { PlainKitScope } from '../../components/PlainKit';
import { WorkSwitcher } from '../../components/WorkSwitcher';
import { drawMissingPortraits, setBibleReload } from './actions';
import { CharacterCard } from './CharacterCard';
import { CharacterGrid } from './CharacterGrid';
import { ConsistencyDrawer } from './ConsistencyDrawer';
import { EditorDrawer, type EditorTarget } from './EditorDrawer';
import { TimelineList, WorldList } from './EntryLists';
import { newButtonLabel, refBatchKey } from './model';
import { PortraitDialog } from './PortraitDialog';
import { SettingDialog } from './SettingDialog';
import { useBibleLists } from './useBibleLists';
import { message, modal } from '../../lib/feedback';
import { useBibleTabStore, type BibleTab } from '../../store/bibleTab';
import { useBusyStore } from '../../store/busy';
import { useProjectStore } from '../../store/project';

export function StoryBibleView() {
  const navigate = useNavigate();
  const project = useProjectStore((s) => s.currentProject);
  const restored = useProjectStore((s) => s.restored);
  const tab = useBibleTabStore((s) => s.tab);
  const setTab = useBibleTabStore((s) => s.setTab);
  const projectId = project?.id ?? null;
  const { voices, characters, worldbuilding, timeline, loading, reload } = useBibleLists(projectId);
  const batchRunning = useBusyStore((s) => projectId !== null && !!s.active[refBatchKey(projectId)]);
  const [changed, setChanged] = useState(false);
  const [editor, setEditor] = useState<EditorTarget | null>(null);
  const [portraitOf, setPortraitOf] = useState<Character | null>(null);
  const [settingOpen, setSettingOpen] = useState(false);
  const [checkOpen, setCheckOpen] = useState(false);

  useEffect(() => {
    setBibleReload(reload);
    return () => setBibleReload(null);
  }, [reload]);

  const askDelete = useCallback(
    (label: string, remove: () => Promise<unknown>) =>
      modal().confirm({
        title: `删除「${label}」？`,
        okText: '删除',
        okButtonProps: { danger: true },
        cancelText: '取消',
        onOk: async () => {
          try {
            await remove();
            message().success('已删除');
            setChanged(true);
            void reload();
          } catch (e) {
            reportError(e);
          }
        },
      }),
    [reload],
  );

  // The cards' actions keep their identity across renders, so a card redraws only when its character or the
  // voices change.
  const editCharacter = useCallback((c: Character) => setEditor({ kind: 'character', record: c }), []);
  const deleteCharacter = useCallback((c: Character) => askDelete(c.name, () => bibleApi.deleteCharacter(c.id)), [askDelete]);
  // The editor is drawn from its first opening on, not with the page.
  const editorUsed = useRef(false);
  if (editor) editorUsed.current = true;

  if (!project) {
    if (!restored) return <Spin className="bible-wait" />;
    return (
      <Empty className="bible-no-work" description="尚未选择作品">
        <Space>
          <WorkSwitcher placement="bottom">
            <Button type="primary">选择作品</Button>
          </WorkSwitcher>
          <Button onClick={() => void navigate('/library')}>去书架</Button>
        </Space>
      </Empty>
    );
  }
  const pid = project.id;

  const openNew = () => setEditor({ kind: tab, record: null } as EditorTarget);

  const tabs: { key: BibleTab; label: string; count: number }[] = [
    { key: 'character', label: '角色', count: characters.length },
    { key: 'worldbuilding', label: '世界观', count: worldbuilding.length },
    { key: 'timeline', label: '时间线', count: timeline.length },
  ];

  let body;
  if (tab === 'character') {
    body = (
      <div className="bible-characters">
        <ArtStylePicker
          projectId={pid}
          initial={project.art_style}
          onSaved={(text) => {
            const current = useProjectStore.getState().currentProject;
            if (current?.id === pid) useProjectStore.setState({ currentProject: { ...current, art_style: text } });
          }}
        />
        {characters.length === 0 ? (
          <Empty className="bible-empty" description="还没有角色卡">
            <Button type="primary" onClick={openNew}>
              新建第一个角色
            </Button>
          </Empty>
        ) : (
          <CharacterGrid
            items={characters}
            renderCard={(c) => (
              <CharacterCard
                key={c.id}
                character={c}
                voices={voices}
                onEdit={editCharacter}
                onDelete={deleteCharacter}
                onDrawPortrait={setPortraitOf}
              />
            )}
          />
        )}
      </div>
    );
  } else if (tab === 'worldbuilding') {
    body = (
      <WorldList
        items={worldbuilding}
        onEdit={(w: Worldbuilding) => setEditor({ kind: 'worldbuilding', record: w })}
        onDelete={(w) => askDelete(w.term, () => bibleApi.deleteWorldbuilding(w.id))}
      />
    );
  } else {
    body = (
      <TimelineList
        items={timeline}
        onEdit={(t: Timeline) => setEditor({ kind: 'timeline', record: t })}
        onDelete={(t) => askDelete(t.event, () => bibleApi.deleteTimeline(t.id))}
      />
    );
  }

  return (
    <div className="bible-page">
      <PageHeader
        title={
          <WorkSwitcher>
            <Tooltip title="切换作品">
              <span role="button" tabIndex={0} className="bible-title">
                设定集 · {project.title}
              </span>
            </Tooltip>
          </WorkSwitcher>
        }
        line="一致性资产 — 写作引用 / 未来漫剧化复用"
      >
        <Space className="bible-header-actions">
          {tab === 'character' && characters.length > 0 && (
            <Tooltip title="为还没有参考图的角色批量 AI 生成（已有的自动跳过）">
              <Button loading={batchRunning} onClick={() => void drawMissingPortraits(pid, characters)}>
                补全参考图
              </Button>
            </Tooltip>
          )}
          <Tooltip title="基于作品灵感一键 AI 生成主要角色 + 世界观">
            <Button onClick={() => setSettingOpen(true)}>AI 生成</Button>
          </Tooltip>
          <Button type="primary" onClick={openNew}>
            {newButtonLabel(tab)}
          </Button>
        </Space>
      </PageHeader>
      {changed && (
        <Alert
          className="bible-banner"
          type="warning"
          showIcon
          title="设定已变更，建议体检已写章节"
          description="修改/删除设定后，此前写好的正文可能与新设定冲突（如人物外貌、能力、关系前后不一）。可对已写章节做一次 AI 一致性体检。"
          action={
            <Space orientation="vertical">
              <Button size="small" type="primary" onClick={() => setCheckOpen(true)}>
                一致性体检
              </Button>
              <Button size="small" onClick={() => setChanged(false)}>
                忽略
              </Button>
            </Space>
          }
        />
      )}
      <Tabs
        className="bible-tabs"
        activeKey={tab}
        onChange={(k) => setTab(k as BibleTab)}
        items={tabs.map((t) => ({
          key: t.key,
          label: (
            <span>
              {t.label} <span className="bible-tab-count">{t.count}</span>
            </span>
          ),
        }))}
      />
      <div className="bible-body">
        <PlainKitScope>{body}</PlainKitScope>
        {loading && (
          <div className="bible-overlay">
            <Spin />
          </div>
        )}
      </div>
      {editorUsed.current && (
        <EditorDrawer
          target={editor}
          projectId={pid}
          voices={voices}
          onClose={() => setEditor(null)}
          onSaved={(edited) => {
            if (edited) setChanged(true);
            setEditor(null);
            void reload();
          }}
        />
      )}
      <PortraitDialog character={portraitOf} onClose={() => setPortraitOf(null)} />
      <SettingDialog open={settingOpen} project={project} onClose={() => setSettingOpen(false)} onSaved={() => void reload()} />
      <ConsistencyDrawer open={checkOpen} projectId={pid} onClose={() => setCheckOpen(false)} onRunEnd={() => setChanged(false)} />
    </div>
  );
}
