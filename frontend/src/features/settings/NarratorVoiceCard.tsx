// The narrator's default voice and speaking style: read at mount, each stored as soon as it is chosen (the
// style when its field loses focus).
import { Card, Input, Select } from 'antd';
import { useEffect, useMemo, useRef, useState } from 'react';
import { configApi, errorMessage } from '../../api';
import type { VoiceOption } from '../../api/types';
import { useVoiceCatalog } from '../../hooks/useVoiceCatalog';
import { message } from '../../lib/feedback';
import { voiceOptionLabel } from '../../lib/voiceLabel';

export const NARRATOR_VOICE_KEY = 'tts_narrator_voice';
export const NARRATOR_STYLE_KEY = 'tts_narrator_style';
const STYLE_MAX = 40;

// A setting read at mount: a failure or an absent value reads as empty.
export const readConfig = (key: string) => configApi.get(key).then((v) => v ?? '', () => '');

export interface NarratorSettings {
  voices: VoiceOption[];
  voice: string;
  style: string;
  changeVoice: (id: string | undefined) => void;
  typeStyle: (style: string) => void;
  storeStyle: () => void;
}

export function useNarratorSettings(): NarratorSettings {
  // A catalogue that cannot be read leaves the narrator's picker empty, with its hint.
  const { voices } = useVoiceCatalog();
  const [voice, setVoice] = useState('');
  const [style, setStyle] = useState('');
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    void readConfig(NARRATOR_VOICE_KEY).then((v) => mounted.current && setVoice(v));
    void readConfig(NARRATOR_STYLE_KEY).then((v) => mounted.current && setStyle(v));
    return () => {
      mounted.current = false;
    };
  }, []);

  const changeVoice = (id: string | undefined) => {
    const value = id ?? '';
    setVoice(value);
    configApi.set(NARRATOR_VOICE_KEY, value).catch((e) => message().error(errorMessage(e)));
  };

  const storeStyle = () => {
    const value = style.trim();
    setStyle(value);
    configApi.set(NARRATOR_STYLE_KEY, value).catch((e) => message().error(errorMessage(e)));
  };

  return { voices, voice, style, changeVoice, typeStyle: setStyle, storeStyle };
}

export function NarratorVoiceCard({ voices, voice, style, changeVoice, typeStyle, storeStyle }: NarratorSettings) {
  const voiceOptions = useMemo(() => voices.map((v) => ({ value: v.id, label: voiceOptionLabel(v) })), [voices]);
  return (
    <Card size="small" className="settings-card" title="旁白默认音色">
      <div className="settings-hint">
        分镜没有出场角色音色（如纯旁白）时用此音色；角色已配音色优先。留空则用供应商默认。
      </div>
      <Select
        aria-label="旁白默认音色"
        className="settings-voice"
        value={voice || undefined}
        options={voiceOptions}
        allowClear
        placeholder={voices.length ? '选择旁白音色' : '请先配置并保存配音模型'}
        onChange={changeVoice}
      />
      <div className="settings-field-label settings-style-label">
        <label htmlFor="narrator-style">旁白默认演绎风格</label>
      </div>
      <div className="settings-hint">
        纯旁白镜 / 角色未配风格时的兜底语气（如「沉稳播音腔」）。仅 CosyVoice 生效，火山/GLM 忽略。留空=不干预。
      </div>
      <Input
        id="narrator-style"
        className="settings-style"
        maxLength={STYLE_MAX}
        allowClear
        value={style}
        placeholder="如 沉稳播音腔 / 温柔絮语（仅 CosyVoice）"
        onChange={(e) => typeStyle(e.target.value)}
        onBlur={storeStyle}
      />
    </Card>
  );
}
