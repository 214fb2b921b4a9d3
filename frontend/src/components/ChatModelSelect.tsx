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
  // The accessible name, the placeholder and the text of an empty list, where a page words them its own way.
  label?: string;
  placeholder?: string;
  emptyText?: string;
  size?: 'small' | 'middle';
}

export function ChatModelSelect({ providerModel, value, onChange, label = 'AI 模型', placeholder = '选择模型', emptyText, size }: Props) {
  const catalog = useModelCatalog();
  const options = useMemo(
    () => modelOptions(catalog, 'chat', providerModel).map((m) => ({ value: m, label: m })),
    [providerModel, catalog],
  );
  return (
    <Select
      aria-label={label}
      showSearch
      allowClear
      size={size}
      placeholder={placeholder}
      notFoundContent={emptyText}
      value={value || providerModel || undefined}
      options={options}
      onChange={(v?: string) => onChange(v ?? '')}
    />
  );
}
