// "生成视频" of the studio: a still picture slowly pushed in (made here, free) or a moving clip from the image
// provider, with the clip's parameters.
import { Radio } from 'antd';
import type { ShotVideoPreview } from '../../../api';
import { ClipParamFields, clipParams, ParamsDialog, type ClipParams } from '../shotDialogFields';

export type PictureMode = 'still' | 'motion';

export interface VideoDialogState extends ClipParams {
  mode: PictureMode;
}

export const videoDialogState = (preview: ShotVideoPreview, stock: boolean): VideoDialogState => ({
  ...clipParams(preview),
  mode: stock ? 'still' : 'motion',
});

interface Props {
  state: VideoDialogState | null;
  onChange: (change: Partial<VideoDialogState>) => void;
  onClose: () => void;
  onStart: (state: VideoDialogState) => void;
}

export function StudioVideoDialog({ state, onChange, onClose, onStart }: Props) {
  return (
    <ParamsDialog open={state !== null} title="生成视频 · 确认提交参数" okText="开始生成" width={600} onOk={() => state && onStart(state)} onCancel={onClose}>
      {state ? (
        <div className="shot-video-dialog">
          <div className="shot-dialog-field">
            <span className="shot-dialog-label">画面方式</span>
            <Radio.Group value={state.mode} onChange={(e) => onChange({ mode: e.target.value as PictureMode })}>
              <Radio.Button value="still">静图（省钱）</Radio.Button>
              <Radio.Button value="motion">图生视频（动）</Radio.Button>
            </Radio.Group>
            <span className="shot-dialog-note">{state.mode === 'still' ? '本地渲染·缓慢推近·免费快' : 'AI 图生视频·画面会动·更慢更贵'}</span>
          </div>
          <ClipParamFields params={state} onChange={onChange} motion={state.mode === 'motion'} longNote="尾帧续写·同镜延长；更慢更贵，最多约 30 秒" />
        </div>
      ) : null}
    </ParamsDialog>
  );
}
