// The parts both layouts' shot dialogs share: the picture prompt as the back end composed it (editable) with the
// negative words and the reference pictures sent along, and a clip's parameters (prompt, duration, the long shot
// continued from its last frame, the link to the next shot) with the one way they are submitted, and the steps of
// making a clip by hand on an outside site, and the dialog that asks to confirm them.
import { Button, Checkbox, Input, Modal, Select, Spin } from 'antd';
import type { ReactNode } from 'react';
import { useOpenedOnce } from '../../hooks/useOpenedOnce';
import { mediaApi, openUrl, reportError, type MediaTask, type ShotImagePreview, type ShotVideoPreview } from '../../api';
import { LONG_VIDEO_TARGETS, linkHint, VIDEO_DURATIONS, wantsLongVideo } from './model';

// The dialog that shows a job's parameters before it is sent: not closed by a click outside, a spinner while
// `waiting`, and drawn only from its first opening on (a list of cards holds one per card).
export function ParamsDialog({
  open,
  title,
  okText,
  width,
  waiting = false,
  onOk,
  onCancel,
  children,
}: {
  open: boolean;
  title: string;
  okText: string;
  width: number;
  waiting?: boolean;
  onOk: () => void;
  onCancel: () => void;
  children?: ReactNode;
}) {
  if (!useOpenedOnce(open)) return null;
  return (
    <Modal
      open={open}
      title={title}
      okText={okText}
      cancelText="取消"
      mask={{ closable: false }}
      okButtonProps={{ disabled: waiting }}
      onOk={onOk}
      onCancel={onCancel}
      destroyOnHidden
      width={width}
    >
      {waiting ? (
        <div className="shot-dialog-wait">
          <Spin />
        </div>
      ) : (
        children
      )}
    </Modal>
  );
}

export function ImagePromptFields({
  preview,
  prompt,
  onPrompt,
  negativeWhenBlank = true,
}: {
  preview: ShotImagePreview;
  prompt: string;
  onPrompt: (prompt: string) => void;
  // Whether the negative words' line stands when there are none.
  negativeWhenBlank?: boolean;
}) {
  return (
    <>
      <div className="shot-dialog-label">出图提示词（含全片画风 + 场景锚 + 角色锚 + 本镜画面；可改，如被审核拦可加强风格化）</div>
      <Input.TextArea aria-label="出图提示词" autoSize={{ minRows: 6, maxRows: 14 }} value={prompt} onChange={(e) => onPrompt(e.target.value)} />
      {negativeWhenBlank || preview.negative_prompt.trim() ? (
        <div className="shot-dialog-negative">
          负向词（只读）：<span>{preview.negative_prompt}</span>
        </div>
      ) : null}
      <div className="shot-dialog-label">
        参考图（角色/场景一致性，本次自动带上）{preview.ref_images.length === 0 ? '：无（纯文生图）' : ''}
      </div>
      {preview.ref_images.length ? (
        <div className="shot-dialog-refs">
          {preview.ref_images.map((src, i) => (
            <img key={i} src={src} alt={`参考图${i + 1}`} />
          ))}
        </div>
      ) : null}
    </>
  );
}

export interface ClipParams {
  preview: ShotVideoPreview;
  prompt: string;
  duration: number;
  longTarget: number;
  link: boolean;
}

// The dialog's starting values from the back end's preview.
export const clipParams = (preview: ShotVideoPreview): ClipParams => ({
  preview,
  prompt: preview.prompt,
  duration: preview.duration,
  longTarget: 0,
  link: false,
});

// `motion: false` keeps only the duration (a still picture's slow push-in).
export function ClipParamFields({
  params,
  onChange,
  motion = true,
  longNote,
}: {
  params: ClipParams;
  onChange: (change: Partial<ClipParams>) => void;
  motion?: boolean;
  longNote: string;
}) {
  const hint = linkHint(params.preview);
  return (
    <>
      {motion ? (
        <>
          <div className="shot-dialog-label">运镜提示词（可改）</div>
          <Input.TextArea
            aria-label="运镜提示词"
            autoSize={{ minRows: 4, maxRows: 8 }}
            value={params.prompt}
            onChange={(e) => onChange({ prompt: e.target.value })}
          />
        </>
      ) : null}
      <div className="shot-dialog-field">
        <span className="shot-dialog-label">时长</span>
        <Select
          aria-label="时长"
          size="small"
          value={params.duration}
          options={VIDEO_DURATIONS.map((n) => ({ value: n, label: `${n} 秒` }))}
          onChange={(duration: number) => onChange({ duration })}
          style={{ width: 100 }}
        />
        <span className="shot-dialog-note">（Seedance 合法值；按时长计费）</span>
      </div>
      {motion ? (
        <>
          <div className="shot-dialog-field">
            <span className="shot-dialog-label">长镜头</span>
            <Select
              aria-label="长镜头"
              size="small"
              value={params.longTarget}
              options={LONG_VIDEO_TARGETS}
              onChange={(longTarget: number) => onChange({ longTarget })}
              style={{ width: 150 }}
            />
            <span className="shot-dialog-note">{longNote}</span>
          </div>
          <div className="shot-dialog-field">
            <Checkbox checked={params.link && hint.enabled} disabled={!hint.enabled} onChange={(e) => onChange({ link: e.target.checked })}>
              与下一镜衔接（首尾帧）
            </Checkbox>
            <div className="shot-dialog-note">{hint.hint}</div>
          </div>
        </>
      ) : null}
    </>
  );
}

// Submits a moving clip: a long shot when its target exceeds the duration (answers when it is done), else one
// clip (answers once it is submitted) linked to the next shot when chosen and possible.
export async function submitClip(shotId: number, p: ClipParams, model?: string): Promise<{ long: boolean; task: MediaTask }> {
  if (wantsLongVideo(p.longTarget, p.duration)) {
    return { long: true, task: await mediaApi.generateShotVideoLong(shotId, p.longTarget, model) };
  }
  const prompt = p.prompt.trim();
  const next = p.link && linkHint(p.preview).enabled ? p.preview.next_shot_id : null;
  return { long: false, task: await mediaApi.generateShotVideo(shotId, prompt || undefined, p.duration, model, next ?? undefined) };
}

// The outside image-and-video site the manual steps lead to.
export const JIMENG_URL = 'https://jimeng.jianying.com/';

// The steps of a clip made by hand; the first and last name the layout's own buttons.
export function ManualVideoSteps({ copyStep, importStep }: { copyStep: string; importStep: string }) {
  return (
    <div className="shot-manual-steps">
      <div>{copyStep}</div>
      <div>2. 打开即梦 / 可灵 / 海螺等平台，选「图生视频」模式</div>
      <div>3. 上传本镜「最新出图」作为首帧 / 参考图</div>
      <div>4. 粘贴提示词，建议 5-10 秒、竖屏 9:16，开始生成</div>
      <div>{importStep}</div>
      <Button type="link" size="small" onClick={() => void openUrl(JIMENG_URL).catch((e) => reportError(e, { dialogs: false }))}>
        打开即梦 →
      </Button>
    </div>
  );
}
