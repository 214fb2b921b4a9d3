// The studio inspector's buttons under the frame: picture, clip, stock footage and voice-over of the focused
// shot, and the links to copy its clip prompt, import a clip, export what the frame shows and read how to make a
// clip by hand.
import { QuestionCircleOutlined } from '@ant-design/icons';
import { Button, Popover, Tooltip } from 'antd';
import { ManualVideoSteps } from '../shotDialogFields';

interface Props {
  imageGen: boolean;
  stock: boolean;
  busy: boolean;
  hasPicture: boolean;
  hasVoiceText: boolean;
  onImage: () => void;
  onVideo: () => void;
  onVoice: () => void;
  onImport: () => void;
  onCopyPrompt: () => void;
  onExport: () => void;
}

export function InspectorActions(p: Props) {
  return (
    <>
      <div className="studio-actions">
        {p.imageGen ? (
          <>
            <Button size="small" type="primary" disabled={p.busy} onClick={p.onImage}>
              {p.hasPicture ? '重新出图' : '出图'}
            </Button>
            <Button size="small" disabled={p.busy || !p.hasPicture} onClick={p.onVideo}>
              生成视频
            </Button>
          </>
        ) : null}
        {p.stock ? (
          <Button size="small" onClick={p.onImport}>
            填充素材
          </Button>
        ) : null}
        <Button size="small" disabled={p.busy || !p.hasVoiceText} onClick={p.onVoice}>
          配音
        </Button>
      </div>
      <div className="studio-links">
        {p.imageGen ? (
          <>
            <Button size="small" type="link" onClick={p.onCopyPrompt}>
              复制提示词
            </Button>
            <Button size="small" type="link" onClick={p.onImport}>
              导入视频
            </Button>
          </>
        ) : null}
        <Button size="small" type="link" onClick={p.onExport}>
          导出本镜
        </Button>
        {p.imageGen ? (
          <Popover
            trigger="click"
            title="手动生成视频（无需 API Key）"
            content={<ManualVideoSteps copyStep="1. 点「复制提示词」复制本镜运镜/画面描述" importStep="5. 下载视频后点「导入视频」回传，可预览 / 纳入成片" />}
          >
            <Tooltip title="手动生成视频教程">
              <Button size="small" type="link" icon={<QuestionCircleOutlined />}>
                {' 帮助'}
              </Button>
            </Tooltip>
          </Popover>
        ) : null}
      </div>
    </>
  );
}
