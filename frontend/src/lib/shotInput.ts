// The one way a page saves a stored shot. The back end writes every text field the input leaves out as empty
// text (and absent characters as none), so an input carries all of the shot's current values, changed or not.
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

// The whole input of a shot with the edit applied; the order is the shot's own (reorder_storyboard_shots sets it).
export function shotInput(shot: StoryboardShot, edit: ShotEdit = {}): StoryboardShotInput {
  const s = { ...shot, ...edit };
  return {
    project_id: s.project_id,
    chapter_id: s.chapter_id,
    shot_no: s.shot_no,
    scene: s.scene,
    shot_type: s.shot_type,
    characters: [...s.characters],
    action: s.action,
    dialogue: s.dialogue,
    narration: s.narration,
    emotion: s.emotion,
    camera: s.camera,
    speaker: s.speaker,
    angle: s.angle,
    composition: s.composition,
    lens: s.lens,
    lighting: s.lighting,
    visual_kind: s.visual_kind ?? '',
    image_prompt: s.image_prompt,
    negative_prompt: s.negative_prompt,
    notes: s.notes,
  };
}

// The same with the shot's place in its chapter: all 21 fields of the input.
export function wholeShotInput(shot: StoryboardShot, edit: ShotEdit = {}): StoryboardShotInput {
  return { ...shotInput(shot, edit), order_index: shot.order_index };
}

export function saveShot(shot: StoryboardShot, edit: ShotEdit = {}): Promise<null> {
  return storyboardApi.update(shot.id, shotInput(shot, edit));
}
