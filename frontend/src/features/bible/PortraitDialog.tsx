// The dialog before one portrait is drawn: the work's art style and the composed prompt, editable.
import { Button, Input, Modal } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { reportError, storyboardApi } from '../../api';
import type { Character } from '../../api/types';
import { ArtStylePicker } from '../../components/ArtStylePicker';
import { useDiscardGuard } from '../../lib/discardGuard';
import { useProjectStore } from '../../store/project';
import { cardActions } from './actions';

interface Props {
  character: Character | null;
  onClose: () => void;
}

export function PortraitDialog({ character, onClose }: Props) {
  const project = useProjectStore((s) => s.currentProject);
  const [prompt, setPrompt] = useState('');
  const [loading, setLoading] = useState(false);
  // Each ask of the composed prompt takes a number; only the newest answer is kept.
  const asked = useRef(0);
  // The prompt as composed; a hand edit of it is asked about before the dialog closes.
  const guard = useDiscardGuard(() => ({ prompt }));
  const cancel = () => guard.requestClose(onClose);

  const ask = (c: Character) => {
    const mine = ++asked.current;
    setLoading(true);
    storyboardApi.previewCharacterRefPrompt(c.id).then(
      (text) => {
        if (mine !== asked.current) return;
        setPrompt(text);
        guard.mark({ prompt: text });
        setLoading(false);
      },
      (e) => {
        if (mine !== asked.current) return;
        setLoading(false);
        onClose();
        reportError(e);
      },
    );
  };

  useEffect(() => {
    asked.current += 1;
    setPrompt('');
    guard.mark({ prompt: '' });
    if (character) ask(character);
    // A new opening asks afresh.
  }, [character]);

  const styleSaved = (text: string) => {
    const current = useProjectStore.getState().currentProject;
    if (current) useProjectStore.setState({ currentProject: { ...current, art_style: text } });
    if (character) ask(character);
  };

  const draw = () => {
    if (!character) return;
    const c = character;
    const text = prompt;
    onClose();
    void cardActions.drawPortrait(c, text);
  };

  return (
    <Modal
      open={character !== null}
      title={character ? `生成「${character.name}」参考图` : ''}
      mask={{ closable: false }}
      width={640}
      onCancel={cancel}
      footer={[
        <Button key="cancel" onClick={cancel}>
          取消
        </Button>,
        <Button key="go" type="primary" disabled={loading || !prompt.trim()} onClick={draw}>
          生成
        </Button>,
      ]}
    >
      {character && project && <ArtStylePicker projectId={project.id} initial={project.art_style} onSaved={styleSaved} />}
      <div className="bible-portrait-line">
        出图提示词（已含上方「全片统一画风」，可修改后再生成）{character?.ref_image_path ? '；生成将覆盖当前参考图' : ''}
      </div>
      <Input.TextArea
        aria-label="出图提示词"
        autoSize={{ minRows: 5, maxRows: 12 }}
        placeholder={loading ? '正在生成提示词…' : '出图提示词'}
        value={prompt}
        onChange={(e) => setPrompt(e.target.value)}
      />
      <div className="bible-portrait-note">上方画风为项目级：改它会同步整部作品（分镜 + 设定集）；下面的提示词只影响本次单张。</div>
    </Modal>
  );
}
