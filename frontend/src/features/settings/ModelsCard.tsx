// A model picker per kind: the catalogue's names to choose from, or any name typed in.
import { AutoComplete, Card } from 'antd';
import { MODEL_KINDS, type ModelCatalog, type ModelKind } from '../../lib/modelCatalog';
import { KIND_NAMES, type RelayModels } from './relay';

const pickerLabel = (kind: ModelKind) => `${KIND_NAMES[kind]}模型${kind === 'video' ? '（图生视频）' : ''}`;
const matches = (input: string, option?: { value?: unknown }) =>
  String(option?.value ?? '')
    .toLowerCase()
    .includes(input.toLowerCase());

interface Props {
  models: RelayModels;
  catalog: ModelCatalog;
  onChange: (kind: ModelKind, value: string) => void;
}

export function ModelsCard({ models, catalog, onChange }: Props) {
  return (
    <Card size="small" className="settings-card" title="默认模型">
      <div className="settings-models">
        {MODEL_KINDS.map((kind) => (
          <div key={kind} className="settings-model">
            <label className="settings-field-label" htmlFor={`model-${kind}`}>
              {pickerLabel(kind)}
            </label>
            <AutoComplete
              id={`model-${kind}`}
              value={models[kind]}
              options={catalog[kind].map((m) => ({ value: m, label: m }))}
              filterOption={matches}
              allowClear
              placeholder="选择预置，或直接输入自定义模型名"
              onChange={(v?: string) => onChange(kind, v ?? '')}
            />
          </div>
        ))}
      </div>
    </Card>
  );
}
