// The art style of a work, chosen once for every storyboard picture and character portrait. Once the work has
// pictures the style is locked, so new pictures match the old ones, until the user forces a change.
import { Button, Input, Select, Spin, Tooltip } from 'antd';
import { memo, useEffect, useRef, useState } from 'react';
import { reportError, storyboardApi } from '../api';
import { useLoad } from '../hooks/useLoad';
import { ART_STYLE_PRESETS, artStyleCaption, presetOfStyle, presetOptionLabel, type ArtStylePreset } from '../lib/artStyles';
import { message, modal } from '../lib/feedback';

export interface ArtStylePickerProps {
  projectId: number;
  // The work's stored style text; the picker follows it when it changes.
  initial: string;
  // Gets the saved (trimmed) text.
  onSaved?: (text: string) => void;
}

const OPTIONS = ART_STYLE_PRESETS.map((p) => ({ value: p.id, label: presetOptionLabel(p), title: p.desc }));

// Drawn again only when its own inputs change (a page's lists coming in leave it alone).
export const ArtStylePicker = memo(function ArtStylePicker({ projectId, initial, onSaved }: ArtStylePickerProps) {
  const [text, setText] = useState(initial);
  const [saving, setSaving] = useState(false);
  const [unlocked, setUnlocked] = useState(false);
  const work = useRef(projectId);
  work.current = projectId;

  useEffect(() => setText(initial), [initial]);

  // A work with pictures asks before its style changes; an unknown answer reads as none.
  const hasImages =
    useLoad(() => storyboardApi.projectHasImages(projectId).then((has) => has === true), [projectId], {
      initial: false,
      report: false,
    }).data ?? false;
  useEffect(() => setUnlocked(false), [projectId]);

  const locked = hasImages && !unlocked;

  const save = async (value: string, preset?: ArtStylePreset) => {
    const id = projectId;
    const t = value.trim();
    setSaving(true);
    try {
      await storyboardApi.setArtStyle(id, t);
      if (work.current !== id) return;
      onSaved?.(t);
      if (preset) message().success(`画风已设为「${preset.label}」（全片 + 设定集统一）`);
    } catch (e) {
      reportError(e, { dialogs: false });
    } finally {
      setSaving(false);
    }
  };

  const choose = (id: string) => {
    const preset = ART_STYLE_PRESETS.find((p) => p.id === id);
    if (!preset) return;
    setText(preset.prompt);
    void save(preset.prompt, preset);
  };

  const forceChange = () =>
    modal().confirm({
      title: '强制修改画风？',
      content:
        '本作品已生成图片。修改画风后，新出的图会与已有图片风格不一致。建议改完后重新出图，或先清空旧图。确定要解锁修改吗？',
      okText: '解锁修改',
      okButtonProps: { danger: true },
      cancelText: '取消',
      onOk: () => {
        setUnlocked(true);
        message().info('已解锁画风修改，记得改后重新出图保持一致');
      },
    });

  return (
    <div className="art-style-picker">
      <div className="art-style-picker-row" style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
        <Tooltip title="画风预设：选一次整部作品的分镜出图 + 设定集角色图都用它">
          <Select
            style={{ minWidth: 260 }}
            placeholder="选画风预设（全片统一）"
            value={presetOfStyle(text)?.id ?? null}
            options={OPTIONS}
            disabled={locked}
            onChange={choose}
          />
        </Tooltip>
        <Input
          style={{ flex: 1 }}
          prefix="画风"
          placeholder="或自定义画风提示词（留空则用默认国漫风）"
          value={text}
          disabled={locked}
          suffix={saving ? <Spin size="small" /> : <span />}
          onChange={(e) => setText(e.target.value)}
          onBlur={() => void save(text)}
        />
        {locked ? (
          <Tooltip title="已出图，画风已锁定">
            <Button onClick={forceChange}>强制修改</Button>
          </Tooltip>
        ) : (
          <Button loading={saving} onClick={() => void save(text)}>
            保存画风
          </Button>
        )}
      </div>
      <div className="art-style-picker-caption">{artStyleCaption(locked, text)}</div>
    </div>
  );
});
