// The drawer that creates or edits one entry: a character (with its image prompt and voice, stored beside the
// form), a world-building entry or a timeline event.
import { Button, Drawer, Form } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { aiApi, bibleApi, reportError, storyboardApi } from '../../api';
import type { Character, CharacterPromptRequest, Timeline, VoiceDraftRequest, VoiceOption, Worldbuilding } from '../../api/types';
import { useDiscardGuard } from '../../lib/discardGuard';
import { message } from '../../lib/feedback';
import { previewVoice } from '../../lib/voicePreview';
import { reloadBible, voiceNotice } from './actions';
import {
  CHANGED_ELSEWHERE,
  characterForm,
  characterInput,
  completionNotice,
  editorTitle,
  mergeOver,
  splitTags,
  timelineForm,
  timelineInput,
  worldForm,
  worldInput,
  type CharacterForm,
} from './model';
import { CharacterFields, TimelineFields, WorldFields, type EditorBusy } from './EditorFields';

export type EditorTarget =
  | { kind: 'character'; record: Character | null }
  | { kind: 'worldbuilding'; record: Worldbuilding | null }
  | { kind: 'timeline'; record: Timeline | null };

interface Props {
  target: EditorTarget | null;
  projectId: number;
  voices: readonly VoiceOption[];
  onClose: () => void;
  // After a save: `edited` when an existing entry was changed (not a new one).
  onSaved: (edited: boolean) => void;
}

const trimmed = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

type Opened = { form: Record<string, unknown>; imagePrompt: string; voice: string; voiceStyle: string };

interface StoreArgs {
  target: EditorTarget;
  projectId: number;
  // The form as the user left it, and the image prompt, voice and voice style kept beside it.
  typed: Record<string, unknown>;
  sides: { imagePrompt: string; voice: string; voiceStyle: string };
  // The entry as the drawer opened with it.
  opened: Opened;
  // The character this drawer edits (or made on an earlier try); null for a new one.
  id: number | null;
  // A new character was created with this id.
  made: (id: number) => void;
}

// Stores the drawer's entry. An entry that exists is read again first: what was written to it elsewhere since
// the drawer opened (an AI client) stays in every field the user left alone. Answers whether such a write was
// kept.
async function storeEntry({ target, projectId, typed, sides: mine, opened, id: known, made }: StoreArgs): Promise<boolean> {
  let elsewhere = false;
  const over = <T extends object>(stored: T, was: T, now: T) => {
    const merged = mergeOver(was, now, stored);
    elsewhere ||= merged.elsewhere;
    return merged.values;
  };
  // The form to store for a world-building entry or a timeline event: as typed for a new one, laid over the
  // stored one for an entry that exists.
  const latest = async <R extends { id: number }>(record: R | null, list: () => Promise<R[]>, formOf: (r: R) => object) => {
    const stored = record ? (await list()).find((r) => r.id === record.id) : undefined;
    return stored ? over<Record<string, unknown>>({ ...formOf(stored) }, opened.form, typed) : typed;
  };
  const storeSides = async (id: number, sides: StoreArgs['sides']) => {
    await storyboardApi.setCharacterImagePrompt(id, sides.imagePrompt.trim());
    await storyboardApi.setCharacterVoice(id, sides.voice.trim());
    await storyboardApi.setCharacterVoiceStyle(id, sides.voiceStyle.trim());
  };
  if (target.kind === 'character') {
    if (known === null || !target.record) {
      // A new character, or one this drawer made whose first save did not store everything.
      const input = characterInput(projectId, typed as CharacterForm);
      let cid = known;
      if (cid === null) {
        cid = await bibleApi.createCharacter(input);
        made(cid);
      } else {
        await bibleApi.updateCharacter(cid, input);
      }
      await storeSides(cid, mine);
    } else {
      const id = known;
      const stored = (await bibleApi.listCharacters(projectId)).find((c) => c.id === id) ?? null;
      const values = stored ? over<Record<string, unknown>>(characterForm(stored), opened.form, typed) : typed;
      const sides = stored
        ? over(
            { imagePrompt: stored.image_prompt ?? '', voice: stored.voice_id ?? '', voiceStyle: stored.voice_style ?? '' },
            { imagePrompt: opened.imagePrompt, voice: opened.voice, voiceStyle: opened.voiceStyle },
            mine,
          )
        : mine;
      await bibleApi.updateCharacter(id, characterInput(projectId, values as CharacterForm));
      await storeSides(id, sides);
    }
  } else if (target.kind === 'worldbuilding') {
    const input = worldInput(projectId, await latest(target.record, () => bibleApi.listWorldbuilding(projectId), worldForm));
    if (target.record) await bibleApi.updateWorldbuilding(target.record.id, input);
    else await bibleApi.createWorldbuilding(input);
  } else {
    const input = timelineInput(projectId, await latest(target.record, () => bibleApi.listTimeline(projectId), timelineForm));
    if (target.record) await bibleApi.updateTimeline(target.record.id, input);
    else await bibleApi.createTimeline(input);
  }
  return elsewhere;
}

export function EditorDrawer({ target, projectId, voices, onClose, onSaved }: Props) {
  const [form] = Form.useForm();
  // The id of the character being edited. A new character takes the id its creation answers at once, so a
  // save that fails after the creation (its image prompt or voice not stored) updates it on the next try.
  const idRef = useRef<number | null>(null);
  const [id, setId] = useState<number | null>(null);
  const [imagePrompt, setImagePrompt] = useState('');
  const [voice, setVoice] = useState('');
  const [voiceStyle, setVoiceStyle] = useState('');
  const [busy, setBusy] = useState<EditorBusy>(null);
  // The entry as the drawer opened with it: a save lays only what the user changed over the entry as stored
  // then.
  const opened = useRef<Opened>({
    form: {},
    imagePrompt: '',
    voice: '',
    voiceStyle: '',
  });

  const kind = target?.kind ?? 'character';
  const isNew = !target?.record;
  // The form and the three values kept beside it, compared with what the drawer opened with.
  const guard = useDiscardGuard(() =>
    kind === 'character' ? { form: form.getFieldsValue(true), imagePrompt, voice, voiceStyle } : { form: form.getFieldsValue(true) },
  );

  const keepId = (v: number | null) => {
    idRef.current = v;
    setId(v);
  };

  useEffect(() => {
    if (!target) {
      keepId(null);
      setImagePrompt('');
      setVoice('');
      setVoiceStyle('');
      return;
    }
    form.resetFields();
    keepId(target.record?.id ?? null);
    if (target.kind === 'character') {
      const c = target.record;
      form.setFieldsValue(characterForm(c));
      setImagePrompt(c?.image_prompt ?? '');
      setVoice(c?.voice_id ?? '');
      setVoiceStyle(c?.voice_style ?? '');
      opened.current = { form: form.getFieldsValue(true), imagePrompt: c?.image_prompt ?? '', voice: c?.voice_id ?? '', voiceStyle: c?.voice_style ?? '' };
      guard.mark({ ...opened.current });
      return;
    } else if (target.kind === 'worldbuilding') {
      form.setFieldsValue(worldForm(target.record));
    } else {
      form.setFieldsValue(timelineForm(target.record));
    }
    opened.current = { form: form.getFieldsValue(true), imagePrompt: '', voice: '', voiceStyle: '' };
    guard.mark({ form: opened.current.form });
  }, [form, target, guard.mark]);

  const run = async (what: NonNullable<EditorBusy>, work: () => Promise<void>) => {
    setBusy(what);
    try {
      await work();
    } catch (e) {
      reportError(e);
    } finally {
      setBusy(null);
    }
  };

  const save = async () => {
    if (!target) return;
    try {
      await form.validateFields();
    } catch {
      return;
    }
    const typed = form.getFieldsValue(true);
    let created = false;
    setBusy('save');
    try {
      const elsewhere = await storeEntry({
        target,
        projectId,
        typed,
        opened: opened.current,
        sides: { imagePrompt, voice, voiceStyle },
        id: idRef.current,
        made: (cid) => {
          keepId(cid);
          created = true;
        },
      });
      if (elsewhere) message().warning(CHANGED_ELSEWHERE);
      else message().success(isNew ? '已创建' : '已保存');
      onSaved(!isNew);
    } catch (e) {
      reportError(e);
      // The character exists now even though not all of it was stored: the list shows it.
      if (created) reloadBible();
    } finally {
      setBusy(null);
    }
  };

  const complete = () => {
    const name = trimmed(form.getFieldValue('name'));
    if (!name) {
      message().warning('请先填写角色名');
      return;
    }
    const hint = trimmed(form.getFieldValue('one_liner'));
    return run('complete', async () => {
      const d = await aiApi.generateCharacter({ project_id: projectId, name, ...(hint ? { hint } : {}) });
      const traits = splitTags(d.traits);
      form.setFieldsValue({
        ...(d.role ? { role: d.role } : {}),
        ...(d.one_liner ? { one_liner: d.one_liner } : {}),
        appearance: d.appearance,
        personality: d.personality,
        relations: d.relations,
        traits,
        notes: d.notes,
      });
      const promptRequest: CharacterPromptRequest = { project_id: projectId, name };
      if (d.appearance.trim()) promptRequest.appearance = d.appearance;
      if (traits.length) promptRequest.traits = traits;
      const voiceRequest: VoiceDraftRequest = { name };
      for (const k of ['role', 'one_liner', 'appearance', 'personality'] as const) if (d[k].trim()) voiceRequest[k] = d[k];
      if (traits.length) voiceRequest.traits = traits;
      // Each may fail alone: the card is filled either way.
      const [prompt, cast] = await Promise.allSettled([
        aiApi.generateCharacterPrompt(promptRequest),
        aiApi.recommendVoiceForDraft(voiceRequest),
      ]);
      const newPrompt = prompt.status === 'fulfilled' ? (prompt.value ?? '').trim() : '';
      const newVoice = cast.status === 'fulfilled' ? (cast.value ?? '').trim() : '';
      if (newPrompt) setImagePrompt(newPrompt);
      if (newVoice) setVoice(newVoice);
      message().success(completionNotice(!!newPrompt, !!newVoice));
    });
  };

  const writePrompt = () => {
    const name = trimmed(form.getFieldValue('name'));
    if (!name) {
      message().warning('请先填写角色名');
      return;
    }
    const request: CharacterPromptRequest = { project_id: projectId, name };
    const appearance = trimmed(form.getFieldValue('appearance'));
    const traits = splitTags(form.getFieldValue('traits'));
    if (appearance) request.appearance = appearance;
    if (traits.length) request.traits = traits;
    return run('prompt', async () => {
      setImagePrompt(await aiApi.generateCharacterPrompt(request));
      message().success('出图提示词已生成，可微调后保存');
    });
  };

  const recommend = () => {
    if (id === null) {
      message().warning('请先保存角色，再 AI 推荐音色');
      return;
    }
    return run('recommend', async () => {
      const v = (await aiApi.recommendCharacterVoice(id)).trim();
      setVoice(v);
      message().success(`AI 推荐音色：${voiceNotice(v, voices)}（保存生效）`);
    });
  };

  const preview = () => {
    if (!voice.trim()) {
      message().warning('请先选择音色');
      return;
    }
    return run('preview', () => previewVoice(voice, voiceStyle));
  };

  const working = busy !== null;
  return (
    <Drawer
      open={target !== null}
      placement="right"
      size={520}
      title={target ? editorTitle(kind, isNew) : ''}
      onClose={() => guard.requestClose(onClose)}
      forceRender
      extra={
        <Button type="primary" loading={busy === 'save'} disabled={working && busy !== 'save'} onClick={() => void save()}>
          {isNew ? '创建' : '保存'}
        </Button>
      }
    >
      <Form form={form} layout="vertical" requiredMark={false} className="bible-editor">
        {kind === 'character' && (
          <CharacterFields
            id={id}
            busy={busy}
            voices={voices}
            imagePrompt={imagePrompt}
            voice={voice}
            voiceStyle={voiceStyle}
            setImagePrompt={setImagePrompt}
            setVoice={setVoice}
            setVoiceStyle={setVoiceStyle}
            onComplete={() => void complete()}
            onWritePrompt={() => void writePrompt()}
            onRecommend={() => void recommend()}
            onPreview={() => void preview()}
          />
        )}
        {kind === 'worldbuilding' && <WorldFields />}
        {kind === 'timeline' && <TimelineFields />}
      </Form>
    </Drawer>
  );
}
