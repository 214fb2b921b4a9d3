// The work's characters beside the focused shot: a portrait (the reference picture, else a gradient chosen by
// the name with its first letter), name and role; the shot's speaker stands out.
import { TeamOutlined } from '@ant-design/icons';
import { Button, Image } from 'antd';
import { useState } from 'react';
import { useNavigate } from '../../../lib/router';
import { storyboardApi, type Character, type StoryboardShot } from '../../../api';
import { usePicture } from '../../../lib/pictureReads';
import { createReadQueue } from '../../../lib/readQueue';
import { NAME_GRADIENTS, nameGradientIndex, nameInitial } from './studioModel';

const portraits = createReadQueue({ maxInFlight: 4, keep: 100 });

function Portrait({ c }: { c: Character }) {
  const path = c.ref_image_path;
  const { url } = usePicture(portraits, path ? `${c.id}\n${path}` : null, () => storyboardApi.readCharacterRefImage(c.id));
  const [open, setOpen] = useState(false);
  if (path && url) {
    return (
      <>
        <img className="studio-portrait" src={url} alt={c.name} title="点击看完整图" onClick={() => setOpen(true)} />
        <Image src={url} style={{ display: 'none' }} preview={{ open, onOpenChange: setOpen }} />
      </>
    );
  }
  return (
    <div className="studio-portrait studio-portrait-letter" style={{ background: NAME_GRADIENTS[nameGradientIndex(c.name)] }}>
      {nameInitial(c.name)}
    </div>
  );
}

export function CharacterAssetsColumn({ characters, shot }: { characters: readonly Character[]; shot: StoryboardShot | null }) {
  const navigate = useNavigate();
  const speaker = (shot?.speaker ?? '').trim();
  return (
    <div className="studio-characters">
      <div className="studio-column-head">
        <strong>角色资产</strong>
        <span className="studio-muted">{characters.length}</span>
      </div>
      <div className="studio-character-list">
        {characters.length === 0 ? (
          <div className="studio-muted studio-characters-empty">
            本作还没有角色
            <br />
            去设定集添加
          </div>
        ) : (
          characters.map((c) => {
            const speaking = !!speaker && c.name.trim() === speaker;
            return (
              <div key={c.id} className={`studio-character${speaking ? ' is-speaker' : ''}`} title={speaking ? '本镜说话人' : c.name}>
                <Portrait c={c} />
                <div className="studio-character-text">
                  <div className="studio-character-name">{c.name}</div>
                  <div className="studio-muted studio-character-role">{c.role || c.one_liner || '—'}</div>
                </div>
              </div>
            );
          })
        )}
      </div>
      <Button size="small" type="link" icon={<TeamOutlined />} onClick={() => navigate('/story-bible')}>
        {' 去设定集管理'}
      </Button>
    </div>
  );
}
