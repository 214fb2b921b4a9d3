// The list layout of a chapter's storyboard: the work's art style and the storyboard's chat model, the toolbar,
// and one card per shot. Only the cards in view are drawn, so a chapter of hundreds of shots opens at once.
import { Spin } from 'antd';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { reportError, storyboardApi } from '../../api';
import { ArtStylePicker } from '../../components/ArtStylePicker';
import { VirtualRows } from '../../components/VirtualRows';
import { useOpenedOnce } from '../../hooks/useOpenedOnce';
import { supportsImageGen, usesStockFootage, visualKindsFor } from '../../lib/contentTypes';
import { estimateChapterSeconds, formatSeconds } from '../../lib/shotDuration';
import { shotVoiceLabel, type ShotVoiceLabel } from '../../lib/voiceLabel';
import { useStoryboardGenStore } from '../../store/ai';
import { useProjectStore } from '../../store/project';
import {
  FilmBox,
  MaterialLibraryDrawer,
  TaskCenterDrawer,
  useChapterFilm,
  useFilmRun,
  useFilmStale,
  useMaterialFill,
  type TaskRowKind,
} from '../film';
import { confirmed, stopChapterBatch, useChapterBatches } from './chapterBatches';
import type { BatchKind } from './model';
import { ChatProviderPicker, useChatProviderChoice } from './ChatProviderPicker';
import { ListToolbar } from './ListToolbar';
import { ChapterTaskSource, useChapterTasks } from './chapterTasks';
import { ListRefresh, ShotCard } from './ShotCard';
import { useChapterShots } from './useChapterShots';
import { useListFocus } from './useListFocus';
import { useNarration } from './useNarration';
import { useWorkCharacters } from './useWorkCharacters';
import { useCardActions } from './useCardActions';
import { useListLocks } from './useListLocks';
import './storyboard.css';
import type { StoryboardViewProps } from './viewProps';

// A card's first guess before it is drawn and measured.
const CARD_GUESS = 380;
const rowGuess = () => CARD_GUESS;
// The list's shots are read again when a picture ends (clips and voice-overs live in their panels).
const IMAGE_ONLY = ['image'];

export function StoryboardListView({ projectId, chapterId, artStyle }: StoryboardViewProps) {
  const contentType = useProjectStore((s) => (s.currentProject?.id === projectId ? s.currentProject.content_type : null));
  const imageGen = supportsImageGen(contentType);
  const stockFootage = usesStockFootage(contentType);
  const visualKinds = useMemo(() => (stockFootage ? visualKindsFor(contentType) : []), [stockFootage, contentType]);

  const [style, setStyle] = useState(artStyle);
  useEffect(() => setStyle(artStyle), [artStyle]);

  // The shots on screen (a finished picture reads them again), their edits and saves.
  const chapterShots = useChapterShots({ chapterId, reloadKinds: IMAGE_ONLY });
  const { shots, shotsRef, reload, replace: replaceShots, loading, refresh } = chapterShots;
  // The chapter's task rows, read once for the cards' panels.
  const chapterTasks = useChapterTasks(chapterId, refresh);

  // Storyboard generation of this chapter.
  const generatingChapterId = useStoryboardGenStore((s) => s.generatingChapterId);
  const generating = chapterId !== null && generatingChapterId === chapterId;

  // The work's characters and voices, for the voice labels.
  const characters = useWorkCharacters(projectId);
  const { narrator, voices } = useNarration();

  const chatChoice = useChatProviderChoice();
  const { providers, chosen: chatProviderId } = chatChoice;

  const { onType, onEdit, onLeave, flush, onShot, onDelete, onMove } = useCardActions(chapterShots);

  const addShot = useCallback(async () => {
    if (chapterId === null) return;
    try {
      await storyboardApi.create({ project_id: projectId, chapter_id: chapterId });
      await reload();
    } catch (e) {
      reportError(e, { dialogs: false });
    }
  }, [projectId, chapterId, reload]);

  const generate = useCallback(async () => {
    if (chapterId === null) return;
    const n = shotsRef.current.length;
    if (n > 0) {
      const ok = await confirmed({ title: '重新生成分镜', content: `将替换本章已有的 ${n} 个分镜，确定继续？`, okText: '替换生成' });
      if (!ok) return;
    }
    useStoryboardGenStore.getState().start({ providerId: chatProviderId, projectId, chapterId });
  }, [chapterId, projectId, chatProviderId]);

  const shotsNow = useCallback(() => shotsRef.current, []);
  const batches = useChapterBatches({ chapterId, shots: shotsNow, replaceShots, reload });

  // The chapter's film, its run, its stale mark; the task centre, the material library and its fills.
  const film = useChapterFilm(chapterId);
  const shotCountNow = useCallback(() => shotsRef.current.length, []);
  const filmRun = useFilmRun({ projectId, chapterId, layout: 'list', shotCount: shotCountNow, onFilm: film.show, onFailed: () => void film.reload() });
  const filmStale = useFilmStale(chapterId, `${refresh}:${film.film?.id ?? ''}:${film.film?.status ?? ''}`);
  const [taskCenterOpen, setTaskCenterOpen] = useState(false);
  const [materialsOpen, setMaterialsOpen] = useState(false);
  const taskCenterDrawn = useOpenedOnce(taskCenterOpen);
  const materialsDrawn = useOpenedOnce(materialsOpen);
  const onRetried = useCallback(
    (kind: TaskRowKind) => {
      void film.reload();
      if (kind === 'image') void reload();
    },
    [film, reload],
  );
  const { runImages } = batches;
  const runImageBatch = useCallback(() => runImages({ confirm: false }), [runImages]);
  const fill = useMaterialFill({ chapterId, shots: shotsNow, reload, runImageBatch });
  const onGenerate = useCallback(() => void generate(), [generate]);
  const onAddShot = useCallback(() => void addShot(), [addShot]);
  const onStop = useCallback((kind: BatchKind) => chapterId !== null && stopChapterBatch(kind, chapterId), [chapterId]);
  const onMaterials = useCallback(() => setMaterialsOpen(true), []);
  const onTaskCenter = useCallback(() => setTaskCenterOpen(true), []);

  const { keys, shotImageRunning, shotVideoRunning, shotVoiceRunning, imageLocked, videoDisabled, voiceDisabled } = useListLocks(
    chapterId,
    shots,
    batches,
    generating,
  );

  // A label that reads as before stays the same object, so the characters and voices coming in after the shots
  // (or a list read again) do not draw every card again.
  const labelsShown = useRef(new Map<number, ShotVoiceLabel>());
  const voiceLabels = useMemo(() => {
    const was = labelsShown.current;
    const m = new Map<number, ShotVoiceLabel>();
    for (const s of shots) {
      const label = shotVoiceLabel(s, characters, narrator, voices);
      const old = was.get(s.id);
      m.set(s.id, old && old.text === label.text && old.warning === label.warning && old.remedy === label.remedy ? old : label);
    }
    labelsShown.current = m;
    return m;
  }, [shots, characters, narrator, voices]);

  const { control, onScroll } = useListFocus(shots, chapterId, shotsRef);

  const estimate = shots.length > 0 ? formatSeconds(estimateChapterSeconds(shots)) : null;
  const rowKey = useCallback((i: number) => shots[i]?.id ?? i, [shots]);
  const renderRow = (i: number) => {
    const s = shots[i];
    if (!s) return null;
    return (
      <ShotCard
        shot={s}
        index={i}
        count={shots.length}
        visualKinds={visualKinds}
        imageGen={imageGen}
        voice={voiceLabels.get(s.id)!}
        imageLocked={imageLocked}
        videoDisabled={videoDisabled}
        voiceDisabled={voiceDisabled}
        onEdit={onEdit}
        onType={onType}
        onLeave={onLeave}
        flush={flush}
        onMove={onMove}
        onDelete={onDelete}
        onShot={onShot}
        reloadList={reload}
      />
    );
  };

  return (
    <div className="storyboard-list" data-chapter={chapterId ?? ''}>
      <div className="storyboard-list-head">
        {imageGen ? <ArtStylePicker projectId={projectId} initial={style} onSaved={setStyle} /> : null}
        <div className="storyboard-chat-provider">
          <span>分镜 AI</span>
          <ChatProviderPicker choice={chatChoice} tip="分镜 AI 用的模型/供应商（可按场景切换，如分镜分析用 Claude）" />
        </div>
        <ListToolbar
          shotCount={shots.length}
          generating={generating}
          imageGen={imageGen}
          stockFootage={stockFootage}
          estimate={estimate}
          providers={providers}
          batches={batches}
          keys={keys}
          shotImageRunning={shotImageRunning}
          shotVideoRunning={shotVideoRunning}
          shotVoiceRunning={shotVoiceRunning}
          onGenerate={onGenerate}
          onAddShot={onAddShot}
          onStop={onStop}
          chapterId={chapterId}
          film={filmRun}
          fill={fill}
          onMaterials={onMaterials}
          onTaskCenter={onTaskCenter}
          shotCountNow={shotCountNow}
        />
      </div>
      <FilmBox chapterId={chapterId} film={film} stale={filmStale} />
      {taskCenterDrawn ? (
        <TaskCenterDrawer
          open={taskCenterOpen}
          onClose={() => setTaskCenterOpen(false)}
          projectId={projectId}
          chapterId={chapterId}
          shots={shots}
          layout="list"
          onRetried={onRetried}
        />
      ) : null}
      {stockFootage && materialsDrawn ? <MaterialLibraryDrawer open={materialsOpen} onClose={() => setMaterialsOpen(false)} /> : null}
      {loading && shots.length === 0 ? (
        <div className="storyboard-list-wait">
          <Spin />
        </div>
      ) : shots.length === 0 ? (
        <div className="storyboard-empty">本章还没有分镜，点「AI 生成分镜」从正文拆解</div>
      ) : (
        <ListRefresh.Provider value={refresh}>
          <ChapterTaskSource.Provider value={chapterTasks}>
            <VirtualRows
              className="storyboard-cards"
              count={shots.length}
              rowHeight={rowGuess}
              renderRow={renderRow}
              rowKey={rowKey}
              measure
              overscan={2}
              onScroll={onScroll}
              control={control}
            />
          </ChapterTaskSource.Provider>
        </ListRefresh.Provider>
      )}
    </div>
  );
}
