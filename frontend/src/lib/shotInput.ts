// The one way a page saves a stored shot. The back end keeps every field the input leaves out, so a save carries
// only what the user changed: a field another writer (a batch, MCP, the other layout) changed meanwhile is kept.
import { storyboardApi } from '../api';
import type { StoryboardShot, StoryboardShotInput } from '../api/types';

// The fields of a shot a page edits.
export type ShotEdit = Partial<
  Pick<
    StoryboardShot,
    | 'shot_no'
    | 'scene'
    | 'shot_type'
    | 'visual_kind'
    | 'characters'
    | 'action'
    | 'dialogue'
    | 'narration'
    | 'emotion'
    | 'camera'
    | 'angle'
    | 'composition'
    | 'lens'
    | 'lighting'
    | 'speaker'
    | 'image_prompt'
    | 'negative_prompt'
    | 'notes'
  >
>;

// The input of a save: the shot's work and chapter (the back end reads them, and never moves the shot) and the
// changed fields alone.
export function shotInput(shot: Pick<StoryboardShot, 'project_id' | 'chapter_id'>, edit: ShotEdit = {}): StoryboardShotInput {
  const input: StoryboardShotInput = { project_id: shot.project_id, chapter_id: shot.chapter_id, ...edit };
  if (edit.characters) input.characters = [...edit.characters];
  return input;
}

export function saveShot(shot: StoryboardShot, edit: ShotEdit): Promise<string[] | null> {
  return storyboardApi.update(shot.id, shotInput(shot, edit));
}
