// The studio layout of a chapter's storyboard: one shot at a time. The toolbar works on the whole chapter, the
// work's characters stand on the left, the focused shot's editor in the middle, its media on the right, and the
// timeline at the bottom selects, adds and reorders shots. The focus is the layout store's, shared with the list
// layout, and survives reloads while its shot exists.
import { useCallback, useMemo } from 'react';
import { reportError, storyboardApi, type StoryboardShot } from '../../api';
import { supportsImageGen, usesStockFootage, visualKindsFor } from '../../lib/contentTypes';
import type { ShotEdit } from '../../lib/shotInput';
import { useAppStore } from '../../store/app';
import { useProjectStore } from '../../store/project';
import { storeShotOrder } from './shotOrder';
import { CharacterAssetsColumn } from './studio/CharacterAssetsColumn';
import { ShotEditor } from './studio/ShotEditor';
import { ShotInspector } from './studio/ShotInspector';
import { ShotTimeline } from './studio/ShotTimeline';
import { StudioFilmTab } from './studio/StudioFilmTab';
import { StudioToolbar } from './studio/StudioToolbar';
import { focusAfterDelete, keptFocus, moveTo, nextShotPlace, stepFocus } from './studio/studioModel';
import { useChapterShots } from './useChapterShots';
import { useWorkCharacters } from './useWorkCharacters';
import './storyboard.css';
import './studio/studio.css';
import type { StoryboardViewProps } from './viewProps';

export function StoryboardStudioView({ projectId, chapterId, artStyle }: StoryboardViewProps) {
  const contentType = useProjectStore((s) => (s.currentProject?.id === projectId ? s.currentProject.content_type : null));
  const imageGen = supportsImageGen(contentType);
  const stock = usesStockFootage(contentType);
  const visualKinds = useMemo(() => (stock ? visualKindsFor(contentType) : []), [stock, contentType]);

  const focusId = useAppStore((s) => s.storyboardShotId);
  const setFocus = useCallback((id: number | null) => useAppStore.getState().setStoryboardShotId(id), []);
  // The shots, their edits stored one after another per shot; every list read keeps the focus while its shot
  // exists.
  const keepFocus = useCallback((list: StoryboardShot[]) => setFocus(keptFocus(list, useAppStore.getState().storyboardShotId)), [setFocus]);
  const { shots, shotsRef, setShots, saves, reload, chapterRef } = useChapterShots({ chapterId, onRead: keepFocus });
  const { book } = saves;
  const reloadLater = useCallback(() => void reload(), [reload]);

  const characters = useWorkCharacters(projectId);

  const focused = shots.find((s) => s.id === focusId) ?? null;
  const position = focused ? shots.indexOf(focused) + 1 : 0;

  // A shot's whole input with the edit over it, shown at once.
  const patch = useCallback((id: number, edit: ShotEdit) => saves.edit(id, edit, true), [saves]);
  const settled = useCallback(async () => {
    const id = useAppStore.getState().storyboardShotId;
    if (id !== null) await saves.save(id);
    return shotsRef.current.find((s) => s.id === id);
  }, [saves]);

  const add = useCallback(async () => {
    const chapter = chapterRef.current;
    if (chapter === null) return;
    const place = nextShotPlace(shotsRef.current);
    try {
      const id = await storyboardApi.create({ project_id: projectId, chapter_id: chapter, ...place });
      setFocus(id);
      await reload();
    } catch (e) {
      reportError(e, { dialogs: false });
    }
  }, [projectId, reload, setFocus]);

  const remove = useCallback(async () => {
    const id = useAppStore.getState().storyboardShotId;
    if (id === null) return;
    try {
      await storyboardApi.delete(id);
      book.drop(id);
      const list = shotsRef.current;
      setFocus(focusAfterDelete(list, id));
      setShots(list.filter((s) => s.id !== id));
    } catch (e) {
      reportError(e, { dialogs: false });
    }
  }, [setShots, setFocus, book]);

  const step = useCallback((dir: -1 | 1) => setFocus(stepFocus(shotsRef.current, useAppStore.getState().storyboardShotId, dir)), [setFocus]);

  const reorder = useCallback(
    async (from: number, to: number) => {
      const chapter = chapterRef.current;
      const list = moveTo(shotsRef.current, from, to);
      if (chapter === null || !list) return;
      await storeShotOrder(chapter, list, setShots, reload);
    },
    [reload, setShots],
  );

  return (
    <div className="storyboard-studio" data-chapter={chapterId ?? ''}>
      <StudioToolbar projectId={projectId} chapterId={chapterId} contentType={contentType} shots={shots} artStyle={artStyle} reload={reloadLater} />
      <div className="studio-main">
        <CharacterAssetsColumn characters={characters} shot={focused} />
        <ShotEditor
          key={focused?.id ?? 'none'}
          shot={focused}
          position={position}
          count={shots.length}
          characters={characters}
          visualKinds={visualKinds}
          onPatch={(edit) => focused && patch(focused.id, edit)}
          onType={(edit) => focused && saves.type(focused.id, edit)}
          onGone={() => focused && void saves.save(focused.id)}
          onPrev={() => step(-1)}
          onNext={() => step(1)}
          onDelete={() => void remove()}
        />
        {focused ? (
          <ShotInspector
            shot={focused}
            characters={characters}
            shots={shots}
            imageGen={imageGen}
            stock={stock}
            reload={reloadLater}
            settled={settled}
            film={<StudioFilmTab chapterId={chapterId} />}
          />
        ) : (
          <div className="studio-inspector" />
        )}
      </div>
      <ShotTimeline shots={shots} focusId={focusId} onSelect={setFocus} onAdd={() => void add()} onReorder={(a, b) => void reorder(a, b)} />
    </div>
  );
}
