// The fields of the editor drawer, one set per kind of entry; they join the drawer's form by their names.
import { Button, Form, Input, Select, Space, Tooltip } from 'antd';
import type { VoiceOption } from '../../api/types';
import { CATEGORIES, ROLES } from '../../lib/settingDraft';
import { PreviewButton, VoiceSelect } from './VoiceParts';

const choices = (list: string[]) => list.map((v) => ({ value: v, label: v }));

export type EditorBusy = null | 'save' | 'complete' | 'prompt' | 'recommend' | 'preview';

interface CharacterProps {
  // The stored character's id; null until it is created.
  id: number | null;
  busy: EditorBusy;
  voices: readonly VoiceOption[];
  // Stored beside the form.
  imagePrompt: string;
  voice: string;
  voiceStyle: string;
  setImagePrompt: (v: string) => void;
  setVoice: (v: string) => void;
  setVoiceStyle: (v: string) => void;
  onComplete: () => void;
  onWritePrompt: () => void;
  onRecommend: () => void;
  onPreview: () => void;
}

export function CharacterFields(p: CharacterProps) {
  const { id, busy, voices, imagePrompt, voice, voiceStyle, setImagePrompt, setVoice, setVoiceStyle } = p;
  const working = busy !== null;
  return (
    <>
      <Form.Item label="姓名" required>
        <Space.Compact style={{ width: '100%' }}>
          <Form.Item name="name" noStyle rules={[{ required: true, whitespace: true, message: '请输入角色名' }]}>
            <Input aria-label="姓名" placeholder="角色姓名" />
          </Form.Item>
          <Tooltip title="填好姓名（简介可选）后，AI 补全外貌/性格/关系/标签">
            <Button loading={busy === 'complete'} disabled={working && busy !== 'complete'} onClick={p.onComplete}>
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
            <Button size="small" loading={busy === 'prompt'} disabled={working && busy !== 'prompt'} onClick={p.onWritePrompt}>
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
            <Button size="small" loading={busy === 'recommend'} disabled={id === null || (working && busy !== 'recommend')} onClick={p.onRecommend}>
              AI 推荐
            </Button>
          </Tooltip>
          <PreviewButton voice={voice} loading={busy === 'preview'} onPreview={p.onPreview} />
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
  );
}

export function WorldFields() {
  return (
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
  );
}

export function TimelineFields() {
  return (
    <>
      <Form.Item name="time_label" label="时间标签">
        <Input placeholder="如 开篇前十年 / 第一卷末" />
      </Form.Item>
      <Form.Item name="event" label="事件" rules={[{ required: true, whitespace: true, message: '请输入事件' }]}>
        <Input.TextArea autoSize={{ minRows: 3, maxRows: 8 }} placeholder="发生了什么" />
      </Form.Item>
        </>
  );
}
