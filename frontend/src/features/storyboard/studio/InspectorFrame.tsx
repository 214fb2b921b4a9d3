// The studio inspector's 9:16 frame: the focused shot's picture, clip or voice-over (with its voice label, a link
// to where the voice is set when one is missing), and over it the running job's phase with its stop.
import { LoadingOutlined, StopOutlined } from '@ant-design/icons';
import { Button, Image, Tag, Tooltip } from 'antd';
import type { ReactNode } from 'react';
import { useNavigate } from '../../../lib/router';
import type { StoryboardShot } from '../../../api';
import type { ShotVoiceLabel } from '../../../lib/voiceLabel';
import { pictureActions } from '../ShotThumb';
import { overlayText } from './studioModel';

export type Medium = 'image' | 'video' | 'audio';

interface Props {
  tab: Medium;
  shot: StoryboardShot;
  image: string | null;
  videoUrl: string | null;
  voiceUrl: string | null;
  voiceLabel: ShotVoiceLabel;
  // The busy layer: shown with the phase's text, and a stop when the job can be stopped.
  overlay: boolean;
  phase: string | null;
  onStop: (() => void) | null;
}

function VoiceChip({ label }: { label: ShotVoiceLabel }) {
  const navigate = useNavigate();
  return (
    <Tooltip title={label.remedy ? '点击去配置' : label.text}>
      <Tag
        className={`studio-voice-chip${label.remedy ? ' is-link' : ''}`}
        color={label.warning ? 'warning' : undefined}
        onClick={() => {
          if (label.remedy === 'bible') navigate('/story-bible');
          else if (label.remedy === 'settings') navigate('/settings', { state: { providerKind: 'tts' } });
        }}
      >
        {label.warning ? '⚠ ' : ''}
        {label.text}
      </Tag>
    </Tooltip>
  );
}

export function InspectorFrame({ tab, shot, image, videoUrl, voiceUrl, voiceLabel, overlay, phase, onStop }: Props) {
  let frame: ReactNode;
  if (tab === 'image') {
    frame = image ? (
      <Image className="studio-frame-media" src={image} alt={`镜 ${shot.shot_no}`} preview={{ actionsRender: pictureActions(image, shot.image_path ?? '', shot.id) }} />
    ) : (
      <div className="studio-frame-empty">未出图</div>
    );
  } else if (tab === 'video') {
    frame = videoUrl ? <video className="studio-frame-media" src={videoUrl} controls preload="metadata" /> : <div className="studio-frame-empty">未生成视频</div>;
  } else {
    frame = (
      <div className="studio-frame-voice">
        <VoiceChip label={voiceLabel} />
        {voiceUrl ? <audio src={voiceUrl} controls preload="metadata" /> : <div className="studio-frame-empty">未配音</div>}
      </div>
    );
  }
  return (
    <div className="studio-frame">
      {frame}
      {overlay ? (
        <div className="studio-frame-busy">
          <LoadingOutlined spin />
          <span>{overlayText(phase)}</span>
          {onStop ? (
            <Button size="small" danger icon={<StopOutlined />} onClick={onStop}>
              {' 停止'}
            </Button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
