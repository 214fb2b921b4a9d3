// The list layout of a chapter's storyboard: the work's art style and the storyboard's chat model, the toolbar,
// and one card per shot. Only the cards in view are drawn, so a chapter of hundreds of shots opens at once.
import { Spin } from 'antd';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  aiApi,
  bibleApi,
  configApi,
  reportError,
  storyboardApi,
  type Character,
  type StoryboardShot,
  type VoiceOption,
} from '../../api';
import { ArtStylePicker } from '../../components/ArtStylePicker';
import { VirtualRows, type VirtualRowsControl } from '../../components/VirtualRows';
import { useEvent } from '../../hooks/useEvent';
import { supportsImageGen, usesStockFootage, visualKindsFor } from '../../lib/contentTypes';
import { estimateChapterSeconds, formatSeconds } from '../../lib/shotDuration';
import { shotVoiceLabel, type ShotVoiceLabel } from '../../lib/voiceLabel';
import { useStoryboardGenStore } from '../../store/ai';
import { useAppStore } from '../../store/app';
import { useBusyStore } from '../../store/misc';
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
import { checkChapterImages } from './chapterChecks';
import { ChatProviderPicker, useChatProviderChoice } from './ChatProviderPicker';
import { ListToolbar } from './ListToolbar';
import { batchKey, moveShot, shotJobKey } from './model';
import { ShotCard } from './ShotCard';
import { storeShotOrder } from './shotOrder';
import { useClipFailures } from './useClipFailures';
import { useRunningMedia } from './useRunningMedia';
import { useShotSaves } from './useShotSaves';
import './storyboard.css';
import type { StoryboardViewProps } from './viewProps';

// A card's first guess before it is drawn and measured.
const CARD_GUESS = 380;
const rowGuess = () => CARD_GUESS;

// The distance below the list's top edge that a card's bottom must reach to count as the one being read.
const FOCUS_EDGE = 8;

interface VoiceContext {
  characters: Character[];
  narrator: string;
  voices: VoiceOption[];
}

export function StoryboardListView({ projectId, chapterId, artStyle }: StoryboardViewProps) {
  const contentType = useProjectStore((s) => (s.currentProject?.id === projectId ? s.currentProject.content_type : null));
  const imageGen = supportsImageGen(contentType);
  const stockFootage = usesStockFootage(contentType);
  const visualKinds = useMemo(() => (stockFootage ? visualKindsFor(contentType) : []), [stockFootage, contentType]);

  const [style, setStyle] = useState(artStyle);
  useEffect(() => setStyle(artStyle), [artStyle]);

  // The shots on screen; the ref is read by saves and batches between renders.
  const [shots, setShotsState] = useState<StoryboardShot[]>([]);
  const shotsRef = useRef<StoryboardShot[]>([]);
  const setShots = useCallback((list: StoryboardShot[]) => {
    shotsRef.current = list;
    setShotsState(list);
  }, []);
  // Edits of the shots, and their saves.
  const saves = useShotSaves({ shotsRef, setShots });
  const { book, shown } = saves;
  const [loading, setLoading] = useState(false);
  // Changes at every read of the list: the media panels read their tasks again.
  const [refresh, setRefresh] = useState(0);
  const chapterRef = useRef(chapterId);
  chapterRef.current = chapterId;

  const reload = useCallback(async () => {
    const chapter = chapterRef.current;
    if (chapter === null) return;
    try {
      const askedAt = book.ask();
      const list = await storyboardApi.list(chapter);
      if (chapterRef.current !== chapter) return;
      setShots(shown(list, askedAt));
      setRefresh((n) => n + 1);
    } catch (e) {
      if (chapterRef.current === chapter) reportError(e, { dialogs: false });
    }
  }, [setShots, book, shown]);

  // A new chapter: its shots with a spinner, and the check of its picture files. The chapter left keeps
  // nothing unsaved.
  const { flushAll } = saves;
  useEffect(() => {
    setShots([]);
    if (chapterId === null) return;
    let live = true;
    setLoading(true);
    reload().finally(() => live && setLoading(false));
    const dropCheck = checkChapterImages(chapterId, () => void reload());
    return () => {
      live = false;
      dropCheck();
      flushAll();
    };
  }, [chapterId, reload, setShots, flushAll]);

  useClipFailures(() => shotsRef.current);

  // A picture drawn or failed anywhere shows in the list.
  useEvent('media://task-progress', (p) => {
    if (p && p.kind === 'image' && (p.phase === 'done' || p.phase === 'failed')) void reload();
  });

  // Storyboard generation of this chapter: a finished run brings its shots.
  const generatingChapterId = useStoryboardGenStore((s) => s.generatingChapterId);
  const completed = useStoryboardGenStore((s) => s.completed);
  const generating = chapterId !== null && generatingChapterId === chapterId;
  useEffect(() => {
    if (completed && completed.chapterId === chapterId) {
      void reload();
      useStoryboardGenStore.getState().clearCompleted();
    }
  }, [completed, chapterId, reload]);

  // The work's characters and voices, for the voice labels. A failed character list keeps what was there.
  const [voiceContext, setVoiceContext] = useState<VoiceContext>({ characters: [], narrator: '', voices: [] });
  useEffect(() => {
    let live = true;
    Promise.all([
      bibleApi.listCharacters(projectId),
      configApi.get('tts_narrator_voice').catch(() => ''),
      aiApi.listTtsVoices().catch(() => [] as VoiceOption[]),
    ]).then(
      ([characters, narrator, voices]) =>
        live && setVoiceContext({ characters, narrator: narrator ?? '', voices }),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [projectId]);

  const chatChoice = useChatProviderChoice();
  const { providers, chosen: chatProviderId } = chatChoice;

  const onType = saves.type;
  const onEdit = saves.edit;
  // A field left shows its text in the list (voice labels, panels) and stores it.
  const onLeave = useCallback(
    (id: number) => {
      if (!book.waiting(id)) return;
      setShots(shotsRef.current);
      void saves.save(id);
    },
    [book, saves, setShots],
  );
  const flush = saves.save;

  // A picture's answer replaces its shot, under the edits kept above it.
  const onShot = useCallback(
    (shot: StoryboardShot) => {
      if (shot.chapter_id !== chapterRef.current) return;
      const now = book.one(shot, -1);
      setShots(shotsRef.current.map((s) => (s.id === shot.id ? now : s)));
    },
    [book, setShots],
  );

  const onDelete = useCallback(
    async (id: number) => {
      try {
        await storyboardApi.delete(id);
        book.drop(id);
        setShots(shotsRef.current.filter((s) => s.id !== id));
      } catch (e) {
        reportError(e, { dialogs: false });
      }
    },
    [setShots],
  );

  const onMove = useCallback(
    async (index: number, dir: -1 | 1) => {
      const chapter = chapterRef.current;
      if (chapter === null) return;
      await storeShotOrder(chapter, moveShot(shotsRef.current, index, dir), setShots, reload);
    },
    [reload, setShots],
  );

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

  const replaceShots = useCallback(
    (chapter: number, list: StoryboardShot[]) => {
      if (chapterRef.current !== chapter) return;
      setShots(shown(list, -1));
      setRefresh((n) => n + 1);
    },
    [setShots, shown],
  );
  const batches = useChapterBatches({ chapterId, shots: () => shotsRef.current, replaceShots, reload });

  // The chapter's film, its run, its stale mark; the task centre, the material library and its fills.
  const film = useChapterFilm(chapterId);
  const shotCountNow = useCallback(() => shotsRef.current.length, []);
  const filmRun = useFilmRun({ projectId, chapterId, layout: 'list', shotCount: shotCountNow, onFilm: film.show, onFailed: () => void film.reload() });
  const filmStale = useFilmStale(chapterId, `${refresh}:${film.film?.id ?? ''}:${film.film?.status ?? ''}`);
  const [taskCenterOpen, setTaskCenterOpen] = useState(false);
  const [materialsOpen, setMaterialsOpen] = useState(false);
  const onRetried = useCallback(
    (kind: TaskRowKind) => {
      void film.reload();
      if (kind === 'image') void reload();
    },
    [film, reload],
  );
  const shotsNow = useCallback(() => shotsRef.current, []);
  const fill = useMaterialFill({ chapterId, shots: shotsNow, reload, runImageBatch: () => batches.runImages({ confirm: false }) });

  // Jobs that keep buttons off: the chapter's batches (here or in the background) and single-shot jobs.
  const active = useBusyStore((s) => s.active);
  const keys = {
    image: chapterId !== null && !!active[batchKey('image', chapterId)],
    video: chapterId !== null && !!active[batchKey('video', chapterId)],
    voice: chapterId !== null && !!active[batchKey('voice', chapterId)],
  };
  // A shot's job runs while its call is out or its newest task row is pending or running in the back end.
  const runningMedia = useRunningMedia(chapterId);
  const shotRunning = (kind: 'image' | 'video' | 'voice') => {
    const rows = runningMedia[kind === 'voice' ? 'tts' : kind];
    return shots.some((s) => !!active[shotJobKey(kind, s.id)] || rows.has(s.id));
  };
  const shotImageRunning = shotRunning('image');
  const imageBatch = keys.image || batches.progress.image !== null;
  const videoBatch = keys.video || batches.progress.video !== null;
  const voiceBatch = keys.voice || batches.progress.voice !== null;
  const imageLocked = shotImageRunning || imageBatch;
  const videoDisabled = videoBatch || imageBatch || generating;
  const voiceDisabled = voiceBatch || imageBatch || generating;

  const voiceLabels = useMemo(() => {
    const m = new Map<number, ShotVoiceLabel>();
    for (const s of shots) m.set(s.id, shotVoiceLabel(s, voiceContext.characters, voiceContext.narrator, voiceContext.voices));
    return m;
  }, [shots, voiceContext]);

  // Focus: the first time the list holds shots it shows the focused one at the top; scrolling moves the focus
  // to the card being read, at most once a frame.
  const control = useRef<VirtualRowsControl>(null);
  const placed = useRef<number | null>(null);
  useEffect(() => {
    placed.current = null;
  }, [chapterId]);
  useEffect(() => {
    if (shots.length === 0 || placed.current === chapterId) return;
    placed.current = chapterId;
    const focus = useAppStore.getState().storyboardShotId;
    const index = shots.findIndex((s) => s.id === focus);
    if (index > 0) control.current?.scrollToRow(index);
  }, [shots, chapterId]);
  const frame = useRef<number | null>(null);
  const onScroll = useCallback((el: HTMLDivElement) => {
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      const i = control.current?.rowEndingBelow(el.scrollTop + FOCUS_EDGE) ?? -1;
      const shot = i >= 0 ? shotsRef.current[i] : undefined;
      if (shot && useAppStore.getState().storyboardShotId !== shot.id) useAppStore.getState().setStoryboardShotId(shot.id);
    });
  }, []);
  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );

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
        refresh={refresh}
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
          shotVideoRunning={shotRunning('video')}
          shotVoiceRunning={shotRunning('voice')}
          onGenerate={() => void generate()}
          onAddShot={() => void addShot()}
          onStop={(kind) => chapterId !== null && stopChapterBatch(kind, chapterId)}
          chapterId={chapterId}
          film={filmRun}
          fill={fill}
          onMaterials={() => setMaterialsOpen(true)}
          onTaskCenter={() => setTaskCenterOpen(true)}
          shotCountNow={shotCountNow}
        />
      </div>
      <FilmBox chapterId={chapterId} film={film} stale={filmStale} />
      <TaskCenterDrawer
        open={taskCenterOpen}
        onClose={() => setTaskCenterOpen(false)}
        projectId={projectId}
        chapterId={chapterId}
        shots={shots}
        layout="list"
        onRetried={onRetried}
      />
      {stockFootage ? <MaterialLibraryDrawer open={materialsOpen} onClose={() => setMaterialsOpen(false)} /> : null}
      {loading && shots.length === 0 ? (
        <div className="storyboard-list-wait">
          <Spin />
        </div>
      ) : shots.length === 0 ? (
        <div className="storyboard-empty">本章还没有分镜，点「AI 生成分镜」从正文拆解</div>
      ) : (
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
      )}
    </div>
  );
}
