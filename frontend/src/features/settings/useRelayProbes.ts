// The relay's two probes, each with a key (typed, else stored): a connection test and a fetch of the model
// names. A probe the user cancelled is let go: its late answer changes nothing (the back end ends it at the
// checks' own short time limit).
import { useRef, useState, type RefObject } from 'react';
import { errorMessage, providerApi } from '../../api';
import { message } from '../../lib/feedback';
import { countModels } from '../../lib/modelCatalog';
import { FALLBACK_CHAT_MODEL, RELAY_DEFAULT_ENDPOINT, withoutKey } from './relay';

interface Probe {
  busy: boolean;
  start: () => Promise<void>;
  cancel: () => void;
}

// One probe: runs `action` with the key unless none is there (`noKey` warns), says `failed` + the reason with the
// key masked, and `cancelled` when the user lets it go.
function useProbe(
  resolveKey: () => Promise<string>,
  mounted: RefObject<boolean>,
  texts: { noKey: string; failed: string; cancelled: string },
  action: (key: string, current: () => boolean) => Promise<void>,
): Probe {
  const [busy, setBusy] = useState(false);
  const runs = useRef(0);
  const start = async () => {
    const run = ++runs.current;
    const current = () => run === runs.current;
    setBusy(true);
    try {
      const key = await resolveKey();
      if (!current()) return;
      if (!key) {
        message().warning(texts.noKey);
        return;
      }
      try {
        await action(key, current);
      } catch (e) {
        if (current()) message().error(`${texts.failed}${withoutKey(errorMessage(e), key)}`);
      }
    } finally {
      if (mounted.current && current()) setBusy(false);
    }
  };
  const cancel = () => {
    runs.current += 1;
    setBusy(false);
    message().info(texts.cancelled);
  };
  return { busy, start, cancel };
}

interface Options {
  resolveKey: () => Promise<string>;
  endpoint: string;
  chatModel: string;
  // Joins fetched names to the catalogue and stores it.
  joinCatalog: (names: unknown) => Promise<void>;
  mounted: RefObject<boolean>;
}

export function useRelayProbes({ resolveKey, endpoint, chatModel, joinCatalog, mounted }: Options) {
  const test = useProbe(
    resolveKey,
    mounted,
    { noKey: '请先填写 API Key 再测试', failed: '连接失败：', cancelled: '已取消测试连接' },
    async (key, current) => {
      await providerApi.testConfig(endpoint.trim() || RELAY_DEFAULT_ENDPOINT, chatModel.trim() || FALLBACK_CHAT_MODEL, key, 'chat');
      if (current()) message().success('连接成功');
    },
  );
  const fetch = useProbe(
    resolveKey,
    mounted,
    { noKey: '请先填写 API Key 再拉取模型', failed: '拉取失败：', cancelled: '已取消拉取模型' },
    async (key, current) => {
      const answer = await providerApi.fetchOrvantaModels(key, endpoint.trim() || null);
      if (!current()) return;
      await joinCatalog(answer);
      message().success(`已拉取 ${countModels(answer)} 个模型并更新清单`);
    },
  );
  return {
    testing: test.busy,
    onTest: test.start,
    cancelTest: test.cancel,
    fetching: fetch.busy,
    onFetch: fetch.start,
    cancelFetch: fetch.cancel,
  };
}
