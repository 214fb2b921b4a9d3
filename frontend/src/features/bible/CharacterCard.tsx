// A character's card: who it is, its reference portrait and its voice. Cards have one fixed height, so a bible
// of hundreds of characters is laid out without measuring them.
import { Image } from 'antd';
import { memo, useEffect, useState } from 'react';
import { storyboardApi } from '../../api';
import type { Character, VoiceOption } from '../../api/types';
import { PlainButton, PlainInput, PlainTag } from '../../components/PlainKit';
import { useOpenedOnce } from '../../hooks/useOpenedOnce';
import { usePicture } from '../../lib/pictureReads';
import { createReadQueue } from '../../lib/readQueue';
import { characterVoiceLabel } from '../../lib/voiceLabel';
import { useBusyStore } from '../../store/busy';
import { cardActions, portraitBusyKey, voiceBusyKey } from './actions';
import { RowButtons } from './EntryLists';
import { avatarOf, styleChanged } from './model';
import { LightVoiceSelect, previewState } from './VoiceParts';

export const CARD_HEIGHT = 468;

// Portraits of the cards in view, read four at a time; the last 200 kept for cards scrolled back to.
export const portraitReader = createReadQueue({ maxInFlight: 4, keep: 200 });

interface Props {
  character: Character;
  voices: readonly VoiceOption[];
  onEdit: (c: Character) => void;
  onDelete: (c: Character) => void;
  onDrawPortrait: (c: Character) => void;
}

function Portrait({ c }: { c: Character }) {
  const path = c.ref_image_path;
  const { url } = usePicture(portraitReader, path ? `${c.id}\n${path}` : null, () => storyboardApi.readCharacterRefImage(c.id));
  const [open, setOpen] = useState(false);
  const previewDrawn = useOpenedOnce(open);
  // A portrait that cannot be read is not shown.
  if (!url) return path ? <div className="bible-portrait-thumb bible-portrait-empty" /> : null;
  return (
    <div className="bible-portrait-thumb">
      <img className="bible-portrait-img" src={url} width={72} height={96} alt={`${c.name} 参考图`} onClick={() => setOpen(true)} />
      <span className="bible-portrait-cover" aria-hidden onClick={() => setOpen(true)}>
        预览
      </span>
      {previewDrawn && (
        // The library's picture stays out of sight; its full preview opens over the page from the first click on.
        <span className="bible-portrait-preview">
          <Image src={url} alt="" preview={{ open, onOpenChange: setOpen }} />
        </span>
      )}
      <div className="bible-portrait-hover">
        <PlainButton onClick={() => void cardActions.copy(url)}>复制图片</PlainButton>
        <PlainButton onClick={() => void cardActions.saveAs(c)}>另存为</PlainButton>
      </div>
    </div>
  );
}

function StyleField({ c }: { c: Character }) {
  const [style, setStyle] = useState(c.voice_style);
  useEffect(() => setStyle(c.voice_style), [c.voice_style]);
  return (
    <PlainInput
      label="演绎风格"
      maxLength={40}
      placeholder="演绎风格（可选）：傲娇 / 气声 —— 仅 CosyVoice 生效"
      value={style}
      onChange={(e) => setStyle(e.target.value)}
      onBlur={() => {
        if (styleChanged(c.voice_style, style)) void cardActions.setStyle(c, style);
      }}
    />
  );
}

// Drawn again only when its character, the voices or an action changes (not when the page around it does). Its
// buttons, tags and style input are plain elements in the library's classes, its voice a plain display until used
// and its portrait a plain picture until previewed (see PlainKit). The buttons' tooltips are their titles
// (NativeTitleTooltips), not a tooltip component each; their names are set, as a title alone would name them.
export const CharacterCard = memo(function CharacterCard({ character: c, voices, onEdit, onDelete, onDrawPortrait }: Props) {
  const drawing = useBusyStore((s) => !!s.active[portraitBusyKey(c.id)]);
  const voicing = useBusyStore((s) => !!s.active[voiceBusyKey(c.id)]);
  const avatar = avatarOf(c.name, c.role);
  const hasPortrait = !!c.ref_image_path;
  const portraitLabel = hasPortrait ? '重新生成' : 'AI 生成';
  const preview = previewState(c.voice_id);
  return (
    <article className="bible-card" data-character={c.name} style={{ height: CARD_HEIGHT }}>
      <div className="bible-card-head">
        <span className="bible-avatar" style={{ background: avatar.color }}>
          {avatar.text}
        </span>
        <div className="bible-card-title">
          <span className="bible-card-name">{c.name}</span>
          {c.role && <PlainTag color={c.role === '主角' ? 'volcano' : c.role === '反派' ? 'purple' : 'blue'}>{c.role}</PlainTag>}
        </div>
        <RowButtons onEdit={() => onEdit(c)} onDelete={() => onDelete(c)} />
      </div>
      {c.one_liner && <div className="bible-card-line">{c.one_liner}</div>}
      {c.traits.length > 0 && (
        <div className="bible-card-tags">
          {c.traits.map((t, i) => (
            <PlainTag key={i}>{t}</PlainTag>
          ))}
        </div>
      )}
      {c.appearance && <div className="bible-card-text">外貌：{c.appearance}</div>}
      {c.relations && <div className="bible-card-text">关系：{c.relations}</div>}
      <div className="bible-box bible-portrait-box">
        <div className="bible-box-title">参考图（出图一致性，可选）</div>
        <div className="bible-box-row">
          <Portrait c={c} />
          <div className="bible-box-buttons">
            <PlainButton loading={drawing} title="用角色出图提示词/外貌 AI 文生图出一张参考立绘" label={portraitLabel} onClick={() => onDrawPortrait(c)}>
              {portraitLabel}
            </PlainButton>
            <PlainButton onClick={() => void cardActions.upload(c)}>上传</PlainButton>
            {hasPortrait && <PlainButton onClick={() => void cardActions.clear(c)}>清除</PlainButton>}
          </div>
        </div>
      </div>
      <div className="bible-box bible-voice-box">
        <div className="bible-box-title">
          <span className="bible-voice-label">配音音色：{characterVoiceLabel(c.voice_id, voices)}</span>
          <PlainButton loading={voicing} title="按角色性格/性别 AI 推荐音色并保存" label="AI 推荐" onClick={() => void cardActions.recommendVoice(c, voices)}>
            AI 推荐
          </PlainButton>
          {/* The tooltip on a frame of its own: a disabled button takes no pointer. */}
          <span className="bible-preview-tip" title={preview.tip}>
            <PlainButton loading={voicing} disabled={preview.off} label="试听" onClick={() => void cardActions.preview(c)}>
              试听
            </PlainButton>
          </span>
        </div>
        <LightVoiceSelect value={c.voice_id} voices={voices} onChange={(v) => void cardActions.setVoice(c, v)} />
        <StyleField c={c} />
      </div>
    </article>
  );
});
