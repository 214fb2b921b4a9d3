// The voice controls a card and the editor share: the voice selection and the preview button.
import { Button, Select, Tooltip } from 'antd';
import type { VoiceOption } from '../../api/types';
import { AI_VOICE_ID, voiceOptionLabel } from '../../lib/voiceLabel';

export function VoiceSelect({
  value,
  voices,
  onChange,
  disabled,
}: {
  value: string;
  voices: readonly VoiceOption[];
  onChange: (v: string) => void;
  disabled?: boolean;
}) {
  const options = [
    { value: AI_VOICE_ID, label: '🤖 由 AI 决定（生成时自动挑）' },
    ...voices.map((v) => ({ value: v.id, label: voiceOptionLabel(v) })),
  ];
  return (
    <Select
      className="bible-voice-select"
      aria-label="音色"
      style={{ width: '100%' }}
      allowClear
      showSearch={{ optionFilterProp: 'label' }}
      disabled={disabled}
      value={value.trim() ? value : undefined}
      placeholder={voices.length ? '选择音色（同角色同音色）；留空走默认' : '请先在 设置 → 配音 配置供应商'}
      options={options}
      onChange={(v) => onChange(typeof v === 'string' ? v : '')}
    />
  );
}

// "试听": nothing to hear for a blank voice or one the AI picks at generation time.
export function PreviewButton({ voice, loading, onPreview }: { voice: string; loading?: boolean; onPreview: () => void }) {
  const byAi = voice.trim() === AI_VOICE_ID;
  return (
    <Tooltip title={byAi ? '「由 AI 决定」在生成时才挑音色，无法预先试听' : '试听该角色音色'}>
      <Button size="small" loading={loading} disabled={!voice.trim() || byAi} onClick={onPreview}>
        试听
      </Button>
    </Tooltip>
  );
}
