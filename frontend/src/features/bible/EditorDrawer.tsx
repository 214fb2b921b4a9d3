// The drawer that creates or edits one entry: a character (with its image prompt and voice, stored beside the
// form), a world-building entry or a timeline event.
import { Button, Drawer, Form, Input, Select, Space, Tooltip } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { aiApi, bibleApi, reportError, storyboardApi } from '../../api';
import type { Character, CharacterPromptRequest, Timeline, VoiceDraftRequest, VoiceOption, Worldbuilding } from '../../api/types';
import { useDiscardGuard } from '../../lib/discardGuard';
import { message } from '../../lib/feedback';
import { CATEGORIES, ROLES } from '../../lib/settingDraft';
import { previewVoice } from '../../lib/voicePreview';
import { reloadBible, voiceNotice } from './actions';
import {
  characterForm,
  characterInput,
  completionNotice,
  editorTitle,
  splitTags,
  timelineInput,
  worldInput,
  type CharacterForm,
} from './model';
import { PreviewButton, VoiceSelect } from './VoiceParts';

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

const choices = (list: string[]) => list.map((v) => ({ value: v, label: v }));
const trimmed = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

export function EditorDrawer({ target, projectId, voices, onClose, onSaved }: Props) {
  const [form] = Form.useForm();
  // The id of the character being edited. A new character takes the id its creation answers at once, so a
  // save that fails after the creation (its image prompt or voice not stored) updates it on the next try.
  const idRef = useRef<number | null>(null);
  const [id, setId] = useState<number | null>(null);
  const [imagePrompt, setImagePrompt] = useState('');
  const [voice, setVoice] = useState('');
  const [voiceStyle, setVoiceStyle] = useState('');
  const [busy, setBusy] = useState<null | 'save' | 'complete' | 'prompt' | 'recommend' | 'preview'>(null);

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
      guard.mark({ form: form.getFieldsValue(true), imagePrompt: c?.image_prompt ?? '', voice: c?.voice_id ?? '', voiceStyle: c?.voice_style ?? '' });
      return;
    } else if (target.kind === 'worldbuilding') {
      const w = target.record;
      form.setFieldsValue({ category: w ? w.category : '设定', term: w?.term ?? '', description: w?.description ?? '' });
    } else {
      const t = target.record;
      form.setFieldsValue({ time_label: t?.time_label ?? '', event: t?.event ?? '' });
    }
    guard.mark({ form: form.getFieldsValue(true) });
  }, [form, target, guard.mark]);

  const run = async (what: NonNullable<typeof busy>, work: () => Promise<void>) => {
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
    const values = form.getFieldsValue(true);
    let created = false;
    setBusy('save');
    try {
      if (target.kind === 'character') {
        const input = characterInput(projectId, values as CharacterForm);
        let cid = idRef.current;
        if (cid === null) {
          cid = await bibleApi.createCharacter(input);
          keepId(cid);
          created = true;
        } else {
          await bibleApi.updateCharacter(cid, input);
        }
        await storyboardApi.setCharacterImagePrompt(cid, imagePrompt.trim());
        await storyboardApi.setCharacterVoice(cid, voice.trim());
        await storyboardApi.setCharacterVoiceStyle(cid, voiceStyle.trim());
      } else if (target.kind === 'worldbuilding') {
        const input = worldInput(projectId, values);
        if (target.record) await bibleApi.updateWorldbuilding(target.record.id, input);
        else await bibleApi.createWorldbuilding(input);
      } else {
        const input = timelineInput(projectId, values);
        if (target.record) await bibleApi.updateTimeline(target.record.id, input);
        else await bibleApi.createTimeline(input);
      }
      message().success(isNew ? '已创建' : '已保存');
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
          <>
            <Form.Item label="姓名" required>
              <Space.Compact style={{ width: '100%' }}>
                <Form.Item name="name" noStyle rules={[{ required: true, whitespace: true, message: '请输入角色名' }]}>
                  <Input aria-label="姓名" placeholder="角色姓名" />
                </Form.Item>
                <Tooltip title="填好姓名（简介可选）后，AI 补全外貌/性格/关系/标签">
                  <Button loading={busy === 'complete'} disabled={working && busy !== 'complete'} onClick={() => void complete()}>
                    AI 补全角色卡
                  </Button>
                </Tooltip>
              </Space.Compact>
            </Form.Item>
            <Form.Item name="role" label="定位">
              <Select aria-label="定位" options={choices(ROLES)} />
            </Form.Item>
            <Form.Item name="one_liner" label="一句话简介">
              <Input placeholder="如 17 岁 · 持断剑的夜行少年" />
            </Form.Item>
            <Form.Item name="traits" label="特征标签">
              <Select mode="tags" aria-label="特征标签" tokenSeparators={[',', '，']} open={false} placeholder="回车添加，如 黑发金瞳 / 冷峻寡言" />
            </Form.Item>
            <Form.Item name="appearance" label="外貌">
              <Input.TextArea autoSize={{ minRows: 2, maxRows: 5 }} />
            </Form.Item>
            <Form.Item name="personality" label="性格">
              <Input.TextArea autoSize={{ minRows: 2, maxRows: 5 }} />
            </Form.Item>
            <Form.Item name="relations" label="关系">
              <Input placeholder="如 师承断碑老人(亡) · 与引魂人敌对" />
            </Form.Item>
            <Form.Item name="notes" label="备注">
              <Input.TextArea autoSize={{ minRows: 2, maxRows: 5 }} />
            </Form.Item>
            <div className="bible-box">
              <div className="bible-box-title">
                <span>出图提示词</span>
                <Tooltip title="按姓名/外貌/标签 + 作品画风令牌，AI 生成角色出图提示词">
                  <Button size="small" loading={busy === 'prompt'} disabled={working && busy !== 'prompt'} onClick={() => void writePrompt()}>
                    AI 生成
                  </Button>
                </Tooltip>
              </div>
              <Input.TextArea
                aria-label="出图提示词"
                autoSize={{ minRows: 3, maxRows: 8 }}
                placeholder="云端文生图用的角色锚定提示词（保持该角色全片形象一致）；保存时随角色一并落库"
                value={imagePrompt}
                onChange={(e) => setImagePrompt(e.target.value)}
              />
            </div>
            <div className="bible-box">
              <div className="bible-box-title">
                <span>配音音色</span>
                <Tooltip title={id === null ? '保存角色后可 AI 推荐' : '按角色性格/性别 AI 推荐音色'}>
                  <Button size="small" loading={busy === 'recommend'} disabled={id === null || (working && busy !== 'recommend')} onClick={() => void recommend()}>
                    AI 推荐
                  </Button>
                </Tooltip>
                <PreviewButton voice={voice} loading={busy === 'preview'} onPreview={() => void preview()} />
              </div>
              <VoiceSelect value={voice} voices={voices} onChange={setVoice} />
              <Input
                aria-label="演绎风格"
                maxLength={40}
                placeholder="演绎风格（可选）：傲娇 / 气声 / 播音腔 —— 仅 CosyVoice 生效"
                value={voiceStyle}
                onChange={(e) => setVoiceStyle(e.target.value)}
              />
            </div>
          </>
        )}
        {kind === 'worldbuilding' && (
          <>
            <Form.Item name="category" label="分类">
              <Select aria-label="分类" options={choices(CATEGORIES)} />
            </Form.Item>
            <Form.Item name="term" label="词条" rules={[{ required: true, whitespace: true, message: '请输入词条名' }]}>
              <Input placeholder="如 青石镇 / 引魂灯" />
            </Form.Item>
            <Form.Item name="description" label="说明">
              <Input.TextArea autoSize={{ minRows: 4, maxRows: 12 }} />
            </Form.Item>
          </>
        )}
        {kind === 'timeline' && (
          <>
            <Form.Item name="time_label" label="时间标签">
              <Input placeholder="如 开篇前十年 / 第一卷末" />
            </Form.Item>
            <Form.Item name="event" label="事件" rules={[{ required: true, whitespace: true, message: '请输入事件' }]}>
              <Input.TextArea autoSize={{ minRows: 3, maxRows: 8 }} placeholder="发生了什么" />
            </Form.Item>
          </>
        )}
      </Form>
    </Drawer>
  );
}
