// The events the back end sends the page, each with the type of its payload, in the back end's order. A test
// keeps this table equal to the back end's own list; `listen`, `subscribe` and `useEvent` take the payload type
// from it, so a listener of a misspelt event or of a payload field that does not exist does not compile.
import type * as T from './types';

export interface Events {
  'close-requested': null;
  'quit-requested': null;
  'tz://resize': T.WindowSize;
  'tz://move': T.WindowPosition;
  'tz://focus': boolean;
  'tz://update-progress': T.UpdateStarted | T.UpdateChunk | T.UpdateFinished;
  'chapter://changed': T.ChapterChanged;
  'ai://stream': T.StreamEvent;
  'ai://chapter-stream': T.StreamEvent;
  'ai://outline-stream': T.StreamEvent;
  'ai://book-gen': T.BookGenProgress;
  'ai://summary-gen': T.BookGenProgress;
  'ai://storyboard-progress': T.StoryboardProgress;
  'storyboard://image-progress': T.ImageProgress;
  'media://task-progress': T.MediaProgress;
  'film://progress': T.FilmProgress;
  'ffmpeg://download-progress': T.FfmpegProgress;
}

export type EventName = keyof Events;
