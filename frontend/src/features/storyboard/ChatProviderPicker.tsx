// The storyboard's chat provider, chosen per view: both layouts offer the chat providers by name, show the
// default one until another is chosen, and read the providers when no page has yet.
import { Select, Tooltip } from 'antd';
import { memo, useMemo, useState } from 'react';
import type { ApiProvider } from '../../api';
import { useProviders } from '../../hooks/useProviders';
import { pickProvider } from '../../store/providers';

export interface ChatProviderChoice {
  providers: ApiProvider[];
  // The provider a generation is started with: the one chosen here, or none (the back end's default).
  chosen: number | null;
  setChosen: (id: number) => void;
}

export function useChatProviderChoice(): ChatProviderChoice {
  const { providers } = useProviders();
  const [chosen, setChosen] = useState<number | null>(null);
  return useMemo(() => ({ providers, chosen, setChosen }), [providers, chosen]);
}

export const ChatProviderPicker = memo(function ChatProviderPicker({
  choice,
  tip,
  disabled,
}: {
  choice: ChatProviderChoice;
  tip: string;
  disabled?: boolean;
}) {
  const { providers, chosen, setChosen } = choice;
  const options = useMemo(() => providers.filter((p) => p.kind === 'chat').map((p) => ({ value: p.id, label: p.name })), [providers]);
  const shown = chosen ?? pickProvider([...providers], 'chat')?.id ?? null;
  return (
    <Tooltip title={tip}>
      <Select
        size="small"
        aria-label="分镜 AI"
        placeholder="未配置"
        notFoundContent="未配置聊天供应商"
        disabled={disabled}
        value={shown ?? undefined}
        options={options}
        onChange={(id: number) => setChosen(id)}
        style={{ minWidth: 200 }}
      />
    </Tooltip>
  );
});
