// The focused shot's editor: its place in the chapter, stepping and delete; its choices (stored at once) and
// texts (stored when left, even unchanged), worded for the work's kind.
import { CopyOutlined, DeleteOutlined, LeftOutlined, RightOutlined } from '@ant-design/icons';
import { Button, Input, Popconfirm, Select, Tag, Tooltip } from 'antd';
import { useEffect, useRef } from 'react';
import type { Character, StoryboardShot } from '../../../api';
import { copyText } from '../../../lib/clipboard';
import { message } from '../../../lib/feedback';
import type { ShotEdit } from '../../../lib/shotInput';
import { estimateShotSeconds, formatSeconds } from '../../../lib/shotDuration';
import { CAMERA_ANGLES, COMPOSITIONS, hasImage, LENSES, LIGHTINGS, SHOT_TYPES } from '../model';
import { STUDIO_CAMERA_MOVES } from './studioModel';

const options = (values: readonly string[]) => values.map((v) => ({ value: v, label: v }));

interface Props {
  shot: StoryboardShot | null;
  position: number;
  count: number;
  characters: readonly Character[];
  // The work's visual kinds (stock-footage kinds), empty for the others.
  visualKinds: readonly string[];
  onPatch: (edit: ShotEdit) => void;
  // Typed text, noted as it is typed; `onGone` stores it when the editor leaves the page before the field
  // is left (another shot, another chapter, another page).
  onType: (edit: ShotEdit) => void;
  onGone: () => void;
  onPrev: () => void;
  onNext: () => void;
  onDelete: () => void;
}

function Field({ label, children, wide }: { label: React.ReactNode; children: React.ReactNode; wide?: boolean }) {
  return (
    <div className={`studio-field${wide ? ' is-wide' : ''}`}>
      <div className="studio-field-label">{label}</div>
      {children}
    </div>
  );
}

async function copyPrompt(text: string) {
  const t = text.trim();
  if (!t) {
    message().warning('本镜还没有出图提示词');
    return;
  }
  try {
    await copyText(t);
    message().success('已复制');
  } catch {
    message().error('复制失败');
  }
}

export function ShotEditor({ shot, position, count, characters, visualKinds, onPatch, onType, onGone, onPrev, onNext, onDelete }: Props) {
  const prompt = useRef<HTMLTextAreaElement>(null);
  const typing = useRef(false);
  const gone = useRef(onGone);
  gone.current = onGone;
  useEffect(
    () => () => {
      if (typing.current) gone.current();
    },
    [],
  );
  if (!shot) {
    return <div className="studio-editor studio-editor-none">从下方时间线选一个镜开始编辑，或点「＋」加镜</div>;
  }
  const stock = visualKinds.length > 0;
  const names = characters.map((c) => c.name).filter((n) => n.trim());
  const choice = (field: keyof ShotEdit, label: string, values: readonly string[], placeholder?: string) => (
    <Field label={label}>
      <Select
        size="small"
        aria-label={label}
        placeholder={placeholder}
        allowClear
        value={(shot[field] as string) || undefined}
        options={options(values)}
        onChange={(v?: string | null) => onPatch({ [field]: v ?? '' })}
      />
    </Field>
  );
  // Texts start from the shot's values (the editor is drawn anew for each shot) and are stored whenever left.
  const text = (field: keyof ShotEdit) => ({
    defaultValue: (shot[field] as string) ?? '',
    onChange: (e: { target: { value: string } }) => {
      typing.current = true;
      onType({ [field]: e.target.value });
    },
    onBlur: (e: { target: { value: string } }) => {
      typing.current = false;
      onPatch({ [field]: e.target.value });
    },
  });

  return (
    <div className="studio-editor" data-shot-id={shot.id}>
      <div className="studio-editor-head">
        <strong className="studio-editor-title">片段 {shot.shot_no}</strong>
        <span className="studio-muted">
          {position} / {count}
        </span>
        {hasImage(shot) ? <Tag color="success">已出图</Tag> : null}
        <span className="studio-editor-tools">
          <Button size="small" icon={<LeftOutlined />} onClick={onPrev}>
            上一镜
          </Button>
          <Button size="small" onClick={onNext}>
            下一镜
            <RightOutlined />
          </Button>
          <Popconfirm title="删除这个分镜？" okText="删除" okButtonProps={{ danger: true }} cancelText="取消" onConfirm={onDelete}>
            <Button size="small" danger icon={<DeleteOutlined />}>
              删除本镜
            </Button>
          </Popconfirm>
        </span>
      </div>

      <div className="studio-editor-grid">
        {stock ? (
          <>
            {choice('visual_kind', '画面类型', visualKinds)}
            {choice('shot_type', '景别', SHOT_TYPES)}
            <Field label="预估时长">
              <Tooltip title="按本镜口播字数估算；成片实际时长以真实配音为准">
                <span className="studio-estimate">~{formatSeconds(estimateShotSeconds(shot))}</span>
              </Tooltip>
            </Field>
          </>
        ) : (
          <>
            {choice('speaker', '说话人', names, '旁白')}
            {choice('shot_type', '景别', SHOT_TYPES)}
            {choice('camera', '运镜', STUDIO_CAMERA_MOVES)}
            {choice('angle', '机位', CAMERA_ANGLES)}
            {choice('composition', '构图', COMPOSITIONS)}
            {choice('lens', '焦段', LENSES)}
            {choice('lighting', '光线', LIGHTINGS)}
          </>
        )}
      </div>

      <Field label="场景 / 地点" wide>
        <Input size="small" aria-label="场景 / 地点" {...text('scene')} />
      </Field>
      <Field label="画面动作" wide>
        <Input.TextArea aria-label="画面动作" placeholder="画面动作描述（人物在做什么、镜头里发生什么）" autoSize={{ minRows: 2, maxRows: 5 }} {...text('action')} />
      </Field>

      {stock ? (
        <Field label=" 口播文案（本镜要念的话）" wide>
          <Input.TextArea aria-label="口播文案" placeholder="这一镜的口播文案（会用来配音 + 字幕）" autoSize={{ minRows: 2, maxRows: 6 }} {...text('narration')} />
        </Field>
      ) : (
        <div className="studio-editor-pair">
          <Field label=" 对白">
            <Input.TextArea aria-label="对白" autoSize={{ minRows: 2, maxRows: 5 }} {...text('dialogue')} />
          </Field>
          <Field label=" 旁白 / 字幕">
            <Input.TextArea aria-label="旁白 / 字幕" autoSize={{ minRows: 2, maxRows: 5 }} {...text('narration')} />
          </Field>
        </div>
      )}

      <Field
        wide
        label={
          <>
            {stock ? '画面描述 / 检索词' : '出图提示词'}
            <Button size="small" type="link" icon={<CopyOutlined />} onClick={() => void copyPrompt(prompt.current?.value ?? shot.image_prompt)}>
              {' 复制'}
            </Button>
          </>
        }
      >
        <Input.TextArea
          ref={(el) => {
            prompt.current = el?.resizableTextArea?.textArea ?? null;
          }}
          aria-label={stock ? '画面描述 / 检索词' : '出图提示词'}
          placeholder={
            stock ? '画面描述 / 检索词（示意·图表镜→出图用；实拍镜→一键铺满匹配用，如：城市 车流 延时）' : '出图提示词（含统一画风 + 角色锚点）'
          }
          autoSize={{ minRows: 3, maxRows: 8 }}
          {...text('image_prompt')}
        />
      </Field>

      {stock ? null : (
        <Field label="出场角色（决定带哪些角色参考图，多角色镜逐个锁形象）" wide>
          <Select
            size="small"
            mode="tags"
            aria-label="出场角色"
            value={shot.characters}
            options={options(names)}
            onChange={(list: string[]) => onPatch({ characters: list })}
          />
        </Field>
      )}
    </div>
  );
}
