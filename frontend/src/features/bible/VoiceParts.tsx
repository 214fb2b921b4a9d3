// The voice controls a card and the editor share: the voice selection and the preview button.
import { Button, Select, Tooltip } from 'antd';
import type { VoiceOption } from '../../api/types';
import { useLightControl, type Live } from '../../hooks/useLightControl';
import { AI_VOICE_ID, voiceOptionLabel } from '../../lib/voiceLabel';

interface SelectProps {
  value: string;
  voices: readonly VoiceOption[];
  onChange: (v: string) => void;
  disabled?: boolean;
}

const voiceOptions = (voices: readonly VoiceOption[]) => [
  { value: AI_VOICE_ID, label: '🤖 由 AI 决定（生成时自动挑）' },
  ...voices.map((v) => ({ value: v.id, label: voiceOptionLabel(v) })),
];

const placeholderOf = (voices: readonly VoiceOption[]) => (voices.length ? '选择音色（同角色同音色）；留空走默认' : '请先在 设置 → 配音 配置供应商');

export function VoiceSelect({ value, voices, onChange, disabled, live }: SelectProps & { live?: Live }) {
  return (
    <Select
      key={live === 'open' ? 'opened' : 'drawn'}
      defaultOpen={live === 'open'}
      autoFocus={live === 'open' || live === 'focus'}
      className="bible-voice-select"
      aria-label="音色"
      style={{ width: '100%' }}
      allowClear
      showSearch={{ optionFilterProp: 'label' }}
      disabled={disabled}
      value={value.trim() ? value : undefined}
      placeholder={placeholderOf(voices)}
      options={voiceOptions(voices)}
      onChange={(v) => onChange(typeof v === 'string' ? v : '')}
    />
  );
}

// A card's voice selection: its value as plain text until it is pointed at, clicked or focused, then the
// library's select (opened, when it was clicked).
export function LightVoiceSelect(p: SelectProps) {
  const { live, light } = useLightControl({ hover: true });
  if (live) return <VoiceSelect {...p} live={live} />;
  const v = p.value.trim();
  const shown = v ? (voiceOptions(p.voices).find((o) => o.value === v)?.label ?? v) : '';
  return (
    <div className={`ant-select bible-voice-select bible-voice-light light-chevron${shown ? '' : ' is-empty'}`} {...light(p.disabled)}>
      <span role="combobox" aria-label="音色" aria-expanded={false} className="bible-voice-light-value">
        {shown || placeholderOf(p.voices)}
      </span>
    </div>
  );
}

// Whether "试听" has nothing to play, and its tooltip.
export function previewState(voice: string): { off: boolean; tip: string } {
  const byAi = voice.trim() === AI_VOICE_ID;
  return { off: !voice.trim() || byAi, tip: byAi ? '「由 AI 决定」在生成时才挑音色，无法预先试听' : '试听该角色音色' };
}

// "试听": nothing to hear for a blank voice or one the AI picks at generation time.
export function PreviewButton({ voice, loading, onPreview }: { voice: string; loading?: boolean; onPreview: () => void }) {
  const { off, tip } = previewState(voice);
  return (
    <Tooltip title={tip}>
      <Button size="small" loading={loading} disabled={off} onClick={onPreview}>
        试听
      </Button>
    </Tooltip>
  );
}
