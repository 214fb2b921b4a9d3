// A chapter's film, exports, task centre and material library, for both storyboard layouts. Each piece takes
// plain props (chapter id, work id, shots, layout, callbacks); `layout` picks the layout's texts and reloads.
//
// - useChapterFilm(chapterId, {doneOnly?}) → {film, url, reload, show}: the newest film task (doneOnly: the
//   newest done one, for a player) and its playable URL.
// - useFilmRun({projectId, chapterId, layout, shotCount, onFilm?, onFailed?}) → {busy, progress, keyActive,
//   start}: the confirmation with the layout's transitions, then the run with its progress texts and key.
// - <FilmRunButton run layout shotCount stale? disabled? />: the toolbar's film button of either layout.
// - useFilmStale(chapterId, refresh) → boolean; <FilmStaleMark stale busy?>{button}</FilmStaleMark>.
// - <FilmBox chapterId film stale /> (list layout), <FilmTab chapterId film stale /> (studio inspector).
// - <ExportMenu chapterId shotCount layout label? disabled? />; exportChapterFilm, exportJianyingDraft,
//   setJianyingDraftFolder, exportComicStrip, exportScript for buttons of their own.
// - <TaskCenterDrawer open onClose projectId chapterId shots layout onRetried? />.
// - <MaterialLibraryDrawer open onClose />.
// - useMaterialFill({chapterId, shots, reload, runImageBatch?}) → {filling, painting, fill, paint}:
//   "一键铺满" (fill) and "一键成画" (paint).
export { useChapterFilm, useFilmRun, useFilmStale, type ChapterFilm, type FilmRun, type FilmRunOptions } from './chapterFilm';
export {
  ExportMenu,
  exportChapterFilm,
  exportComicStrip,
  exportJianyingDraft,
  exportScript,
  setJianyingDraftFolder,
  type ExportMenuProps,
  type ScriptFormat,
} from './exports';
export { FilmBox, FilmRunButton, FilmStaleMark, FilmTab } from './FilmViews';
export { MaterialLibraryDrawer, importMaterials, type MaterialLibraryProps } from './MaterialLibraryDrawer';
export { useMaterialFill, type MaterialFill, type MaterialFillOptions } from './materialFill';
export * from './model';
export { TaskCenterDrawer, type TaskCenterProps } from './TaskCenterDrawer';
