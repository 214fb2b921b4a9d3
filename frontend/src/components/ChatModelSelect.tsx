// The "AI 模型" choice of the pages that draft with a chat model: the model of the provider the request would
// use, followed by the chat models of the model catalogue. An empty choice means the provider's own model.
import { Select } from 'antd';
import { useMemo } from 'react';
import { useModelCatalog } from '../hooks/useModelCatalog';
import { modelOptions } from '../lib/modelCatalog';

interface Props {
  providerModel: string;
  value: string;
  onChange: (model: string) => void;
}

export function ChatModelSelect({ providerModel, value, onChange }: Props) {
  const catalog = useModelCatalog();
  const options = useMemo(
    () => modelOptions(catalog, 'chat', providerModel).map((m) => ({ value: m, label: m })),
    [providerModel, catalog],
  );
  return (
    <Select
      aria-label="AI 模型"
      showSearch
      allowClear
      placeholder="选择模型"
      value={value || providerModel || undefined}
      options={options}
      onChange={(v?: string) => onChange(v ?? '')}
    />
  );
}
