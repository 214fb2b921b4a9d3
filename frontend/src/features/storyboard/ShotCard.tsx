// One shot of the list layout: its choices (stored at once), its texts (stored when left), order and delete, and
// its picture, clip and voice-over.
import { ArrowDownOutlined, ArrowUpOutlined, CopyOutlined, DeleteOutlined } from '@ant-design/icons';
import { Button, Popconfirm, Tooltip } from 'antd';
import { createContext, memo, useContext, useEffect, useRef, useState } from 'react';
import type { StoryboardShot } from '../../api';
import { copyText } from '../../lib/clipboard';
import { message } from '../../lib/feedback';
import type { ShotEdit } from '../../lib/shotInput';
import type { ShotVoiceLabel } from '../../lib/voiceLabel';
import { CAMERA_ANGLES, CAMERA_MOVES, COMPOSITIONS, hasImage, hasVoiceText, LENSES, LIGHTINGS, SHOT_TYPES } from './model';
import { useWoken } from '../../hooks/useWoken';
import { ShotChoice, ShotInput, ShotTags, ShotTextArea, ToolButton } from './cardFields';
import { ShotImageRow } from './ShotImageRow';
import { ShotVideoPanel } from './ShotVideoPanel';
import { ShotVoicePanel } from './ShotVoicePanel';
import { useDrawTurn } from '../../hooks/useDrawTurn';

const options = (values: readonly string[]) => values.map((v) => ({ value: v, label: v }));
type Options = ReturnType<typeof options>;
type ChoiceField = 'visual_kind' | 'camera' | 'speaker' | 'angle' | 'composition' | 'lens' | 'lighting';
const SHOT_TYPE_OPTIONS = options(SHOT_TYPES);
const CAMERA_OPTIONS = options(CAMERA_MOVES);
const LANGUAGE_ROW = [
  { field: 'angle', placeholder: '机位', tip: '机位（俯视/平视/仰视/侧视，决定拍摄角度、立体感）', options: options(CAMERA_ANGLES) },
  { field: 'composition', placeholder: '构图', tip: '构图（对称/引导线/三角形/对角线，画面视觉平衡）', options: options(COMPOSITIONS) },
  { field: 'lens', placeholder: '焦段', tip: '焦段（广角/标准/中焦/长焦，透视与景深虚化）', options: options(LENSES) },
  { field: 'lighting', placeholder: '光线', tip: '光线（顺光/侧光/逆光/环形光，氛围与立体感）', options: options(LIGHTINGS) },
] as const;

export interface ShotCardProps {
  shot: StoryboardShot;
  index: number;
  count: number;
  // The work's kind: its visual kinds (stock-footage kinds show those instead of the camera and cast), and
  // whether it draws pictures.
  visualKinds: readonly string[];
  imageGen: boolean;
  voice: ShotVoiceLabel;
  imageLocked: boolean;
  videoDisabled: boolean;
  voiceDisabled: boolean;
  // A change of the card; `now` stores it at once (choices), else it is stored when the field is left.
  onEdit: (id: number, edit: ShotEdit, now: boolean) => void;
  // Typed text: the card shows it itself, the list only notes it (a key costs one card, not the list).
  onType: (id: number, edit: ShotEdit) => void;
  // A field left, or the card gone from the page: what was typed is shown by the list and stored.
  onLeave: (id: number) => void;
  flush: (id: number) => Promise<void>;
  onMove: (index: number, dir: -1 | 1) => void;
  onDelete: (id: number) => void;
  onShot: (shot: StoryboardShot) => void;
  reloadList: () => void;
}

// Changes whenever the list is read again: the media panels read their tasks again. Given through the context,
// so a read draws the panels again and not the whole cards.
export const ListRefresh = createContext<unknown>(0);

function ListVideoPanel(p: Omit<Parameters<typeof ShotVideoPanel>[0], 'refresh'>) {
  return <ShotVideoPanel {...p} refresh={useContext(ListRefresh)} />;
}

function ListVoicePanel(p: Omit<Parameters<typeof ShotVoicePanel>[0], 'refresh'>) {
  return <ShotVoicePanel {...p} refresh={useContext(ListRefresh)} />;
}

async function copyImagePrompt(text: string) {
  try {
    await copyText(text);
    message().success('出图提示词已复制');
  } catch {
    message().error('复制失败');
  }
}

// Delete behind a question, drawn from the button's first click on (which asks at once); until then the button's
// title is its tooltip. Once drawn, the button's tooltip gives way to the question while it is asked.
function DeleteShot({ onConfirm }: { onConfirm: () => void }) {
  const [asking, setAsking] = useState(false);
  const { woken, wakers } = useWoken();
  const button = (more: object) => <Button size="small" type="text" danger aria-label="删除" icon={<DeleteOutlined />} {...more} />;
  if (!woken) return button({ title: '删除', ...wakers(() => setAsking(true), { hover: false }) });
  return (
    <Popconfirm title="删除这个分镜？" okText="删除" cancelText="取消" open={asking} onOpenChange={setAsking} onConfirm={onConfirm}>
      <Tooltip title="删除" open={asking ? false : undefined}>
        {button({ autoFocus: true })}
      </Tooltip>
    </Popconfirm>
  );
}

// The card's texts. Typing re-draws these fields alone (not the card's choices and media), and the list only
// notes the text; it shows and stores it when the field is left, or when the card leaves the page first.
const ShotTexts = memo(function ShotTexts({
  shot,
  onType,
  onLeave,
}: {
  shot: StoryboardShot;
  onType: (id: number, edit: ShotEdit) => void;
  onLeave: (id: number) => void;
}) {
  // Text typed since a field was last left.
  const [t, setTyped] = useState<ShotEdit>({});
  const typing = useRef(false);
  const id = shot.id;
  const leave = () => {
    if (!typing.current) return;
    typing.current = false;
    onLeave(id);
    setTyped({});
  };
  // A card scrolled out of the virtual list (or dropped with it) fires no blur: what it was typing is stored.
  useEffect(
    () => () => {
      if (typing.current) onLeave(id);
    },
    [onLeave, id],
  );
  const text = (field: keyof ShotEdit) => ({
    value: ((t[field] ?? shot[field]) as string) ?? '',
    onChange: (e: { target: { value: string } }) => {
      typing.current = true;
      setTyped((was) => ({ ...was, [field]: e.target.value }));
      onType(id, { [field]: e.target.value });
    },
    onBlur: leave,
  });
  return (
    <div className="shot-card-texts">
      <ShotInput prefix="场景" label="场景" placeholder="场景 / 地点" {...text('scene')} />
      <ShotTextArea label="画面动作描述" placeholder="画面动作描述" minRows={1} maxRows={3} {...text('action')} />
      <div className="shot-card-lines">
        <ShotInput prefix="白" label="对白" placeholder="对白" {...text('dialogue')} />
        <ShotInput prefix="旁" label="旁白" placeholder="旁白 / 字幕" {...text('narration')} />
      </div>
      <div className="shot-card-prompt">
        <ShotTextArea
          label="出图提示词"
          placeholder="出图提示词（云端文生图用，含画面+角色外貌锚点+画风）"
          minRows={2}
          maxRows={6}
          {...text('image_prompt')}
        />
        <ToolButton label="复制出图提示词" icon={<CopyOutlined />} onClick={() => void copyImagePrompt(t.image_prompt ?? shot.image_prompt)} />
      </div>
    </div>
  );
});

function ShotCardView(p: ShotCardProps) {
  // Until its turn the card holds its place with an empty frame of a card's size.
  if (useDrawTurn()) return <div className="shot-card-pending" data-pending-shot-id={p.shot.id} />;
  return <DrawnShotCard {...p} />;
}

function DrawnShotCard(p: ShotCardProps) {
  const { shot } = p;
  const edit = (e: ShotEdit, now = false) => p.onEdit(shot.id, e, now);
  const choose = (field: keyof ShotEdit) => (v?: string) => edit({ [field]: v ?? '' }, true);
  // A clearable choice of one field, stored at once.
  const clearable = (field: ChoiceField, label: string, title: string, opts: Options, width: number, disabled = false) => (
    <ShotChoice
      key={field}
      label={label}
      title={title}
      allowClear
      disabled={disabled}
      value={shot[field]}
      options={opts}
      onChange={choose(field)}
      style={{ width }}
    />
  );
  const stock = p.visualKinds.length > 0;
  const done = hasImage(shot);

  return (
    <div className="shot-card" data-shot-id={shot.id}>
      <div className="shot-card-head">
        <span className="shot-no">镜 {shot.shot_no}</span>
        <ShotChoice label="景别" value={shot.shot_type} options={SHOT_TYPE_OPTIONS} onChange={choose('shot_type')} style={{ width: 84 }} />
        {stock ? (
          clearable('visual_kind', '画面类型', '画面类型（实拍/图表/文字卡…；一键铺满按此优先匹配同类型素材）', options(p.visualKinds), 110)
        ) : (
          <>
            {clearable('camera', '运镜', '运镜（AI 按情绪/动作选定，可手动改；图生视频用）', CAMERA_OPTIONS, 90)}
            {clearable(
              'speaker',
              '说话人',
              '说话人（本镜对白由谁说；配音据此选该角色音色。多角色同框务必选对；纯旁白/无对白留空）',
              options(shot.characters),
              100,
              shot.characters.length === 0,
            )}
            <ShotTags label="出场角色" value={shot.characters} onChange={(names) => edit({ characters: names }, true)} style={{ minWidth: 160, flex: 1 }} />
          </>
        )}
        <span className="shot-card-tools">
          <ToolButton label="上移" icon={<ArrowUpOutlined />} disabled={p.index === 0} onClick={() => p.onMove(p.index, -1)} />
          <ToolButton label="下移" icon={<ArrowDownOutlined />} disabled={p.index === p.count - 1} onClick={() => p.onMove(p.index, 1)} />
          <DeleteShot onConfirm={() => p.onDelete(shot.id)} />
        </span>
      </div>
      {stock ? null : (
        <div className="shot-card-language">
          <span className="shot-card-label">镜头语言</span>
          {LANGUAGE_ROW.map((f) => clearable(f.field, f.placeholder, f.tip, f.options, 96))}
        </div>
      )}
      <ShotTexts shot={shot} onType={p.onType} onLeave={p.onLeave} />
      {p.imageGen ? (
        <ShotImageRow
          shot={shot}
          imageLocked={p.imageLocked}
          flush={() => p.flush(shot.id)}
          onShot={p.onShot}
          reloadList={p.reloadList}
        />
      ) : null}
      {done ? <ListVideoPanel shot={shot} disabled={p.videoDisabled} /> : null}
      {hasVoiceText(shot) ? <ListVoicePanel shot={shot} disabled={p.voiceDisabled} voice={p.voice} /> : null}
    </div>
  );
}

export const ShotCard = memo(ShotCardView);
