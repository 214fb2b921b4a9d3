// The writing page: the chapter sidebar, the editor with automatic saving and snapshots, the AI assistant, the
// versions drawer, the chapter and style dialogs and the two background jobs; or, in the storyboard view, the
// open chapter's storyboard.
import { Button, Empty, Spin } from 'antd';
import { lazy, Suspense, useCallback, useEffect, useMemo, useState } from 'react';
import { useNavigate } from '../../lib/router';
import { chapterApi } from '../../api';
import type { ChapterHead, Project } from '../../api/types';
import { registerPendingSaves } from '../../lib/pendingSaves';
import { WorkSwitcher } from '../../components/WorkSwitcher';
import { useAppStore } from '../../store/app';
import { usePrefsStore } from '../../store/prefs';
import { useChapterStore, useProjectStore } from '../../store/project';
import { AiAssistantPanel } from './AiAssistantPanel';
import { ChapterSidebar } from './ChapterSidebar';
import { ChapterVersionsDrawer } from './ChapterVersionsDrawer';
import { ChapterDialog, DeletedChaptersDialog, StyleDialog, WholeBookDialog } from './Dialogs';
import { EditorPane } from './EditorPane';
import { headOf, useChapterList } from './useChapterList';
import { newSession } from './useEditorSession';
import { summarizeQuietly, useChapterDialog, usePanelOps, useSummaries, useWorkActions } from './workspaceActions';
import './workspace.css';

const StoryboardStudioView = lazy(() => import('../storyboard/StoryboardStudioView').then((m) => ({ default: m.StoryboardStudioView })));
const StoryboardListView = lazy(() => import('../storyboard/StoryboardListView').then((m) => ({ default: m.StoryboardListView })));

export function WorkspaceView() {
  const navigate = useNavigate();
  const project = useProjectStore((s) => s.currentProject);
  const restored = useProjectStore((s) => s.restored);
  const chapters = useChapterStore((s) => s.chapters);
  const editorView = useAppStore((s) => s.editorView);
  const layout = useAppStore((s) => s.storyboardLayout);
  const session = useMemo(newSession, []);
  const [styleOpen, setStyleOpen] = useState(false);
  const [bookOpen, setBookOpen] = useState(false);
  const [versionsOpen, setVersionsOpen] = useState(false);
  const [deletedOpen, setDeletedOpen] = useState(false);
  const [switcherOpen, setSwitcherOpen] = useState(false);
  const [focus, setFocus] = useState(false);
  const autoRevise = usePrefsStore((s) => s.autoRevise);

  const list = useChapterList(session, project?.id ?? null);
  const currentId = list.currentId;

  // An exit waits for the pending save; a reload or the page going away writes it at once.
  useEffect(() => registerPendingSaves({ flush: () => session.flush(), hide: () => session.hide() }), [session]);

  // Leaving the page saves without waiting (edits a failed save would lose are kept for the next visit).
  useEffect(
    () => () => {
      session.leave();
      session.dispose();
    },
    [session],
  );

  const flush = useCallback(() => session.flush(), [session]);

  const switchTo = useCallback(
    async (c: ChapterHead, summarizeLeft: boolean) => {
      if (c.id === session.chapterId) return;
      const left = session.chapterId;
      const changed = session.contentChanged;
      if (!(await session.flush())) return;
      if (summarizeLeft && left !== null && changed) summarizeQuietly(left);
      useChapterStore.getState().setCurrentChapter(c);
    },
    [session],
  );

  const beforeSwitch = useCallback(async () => {
    if (!(await session.flush())) throw new Error('unsaved');
  }, [session]);

  const ops = usePanelOps(session);
  const { summarizing, summarizeOpen, summarizeAny } = useSummaries(session);
  const chapterDialog = useChapterDialog(session, list);
  const work = useWorkActions(session);

  // After a rollback the open chapter shows its text as now stored.
  const reopenAfterRestore = async () => {
    const id = session.chapterId;
    if (id === null) return;
    const fresh = await chapterApi.get(id);
    useChapterStore.getState().patchChapter(id, headOf(fresh));
    session.open(fresh);
  };

  if (!project) {
    if (!restored) return <Spin style={{ margin: 'auto', display: 'block', paddingTop: 120 }} />;
    return (
      <div className="ws-none">
        <Empty description="尚未选择作品">
          <WorkSwitcher open={switcherOpen} onOpenChange={setSwitcherOpen}>
            <Button type="primary">选择作品</Button>
          </WorkSwitcher>
          <Button style={{ marginLeft: 8 }} onClick={() => void navigate('/library')}>
            去书架
          </Button>
        </Empty>
      </div>
    );
  }

  const storyboard = editorView === 'storyboard';
  const props = { projectId: project.id, chapterId: currentId, artStyle: project.art_style ?? '' };
  return (
    <div className={`ws-page${focus ? ' ws-focus' : ''}`}>
      {!storyboard && !focus && (
        <ChapterSidebar
          project={project}
          chapters={chapters}
          currentId={currentId}
          loading={list.listLoading}
          beforeSwitch={beforeSwitch}
          onOpen={(c) => void switchTo(c, true)}
          onNew={chapterDialog.newChapter}
          onEdit={chapterDialog.editChapter}
          onSummarize={(c) => void summarizeAny(c)}
          onDelete={chapterDialog.deleteChapter}
          onStyle={() => setStyleOpen(true)}
          onWholeBook={() => setBookOpen(true)}
          onBatchSummary={work.startSummaries}
          onDeleted={() => setDeletedOpen(true)}
        />
      )}
      <EditorPane
        session={session}
        project={project}
        chapters={chapters}
        storyboard={storyboard}
        focus={focus}
        onFocus={() => setFocus((f) => !f)}
        summarizing={summarizing}
        onSwitch={(c, summarizeLeft) => void switchTo(c, summarizeLeft)}
        onFlush={() => void flush()}
        onSummarize={() => void summarizeOpen()}
        onVersions={() => setVersionsOpen(true)}
      >
        {storyboard && (
          <div className="ws-storyboard" data-layout={layout === 'list' ? 'list' : 'studio'} data-chapter={currentId ?? ''}>
            <Suspense fallback={<Spin style={{ margin: 'auto', display: 'block', paddingTop: 80 }} />}>
              {layout === 'list' ? <StoryboardListView {...props} /> : <StoryboardStudioView {...props} />}
            </Suspense>
          </div>
        )}
      </EditorPane>
      {!storyboard && !focus && (
        <AiAssistantPanel session={session} projectId={project.id} chapterId={currentId} contentType={project.content_type} ops={ops} />
      )}
      <ChapterVersionsDrawer
        open={versionsOpen}
        chapterId={currentId}
        currentText={() => session.text}
        onClose={() => setVersionsOpen(false)}
        flush={flush}
        onRestored={reopenAfterRestore}
      />
      <DeletedChaptersDialog projectId={project.id} open={deletedOpen} onRestore={chapterDialog.restoreChapter} onClose={() => setDeletedOpen(false)} />
      <ChapterDialog
        state={chapterDialog.dialog}
        chapters={chapters}
        onChange={chapterDialog.setDialog}
        onOk={chapterDialog.saveDialog}
        onCancel={() => chapterDialog.setDialog(null)}
      />
      <StyleDialog project={project as Project} open={styleOpen} onSave={work.saveStyle} onClose={() => setStyleOpen(false)} />
      <WholeBookDialog open={bookOpen} autoRevise={autoRevise} onStart={(s, r) => void work.startBook(s, r)} onClose={() => setBookOpen(false)} />
    </div>
  );
}
