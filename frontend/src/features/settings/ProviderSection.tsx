// "AI 配置": the relay's one key, its endpoint and a model per kind, the model catalogue every model picker offers,
// and the narrator's default voice and style. The key lives only in its field: it is sent to the back end and
// never kept anywhere else (no store, no local storage, no log, no message).
import EyeInvisibleSvg from '@ant-design/icons-svg/es/asn/EyeInvisibleOutlined';
import EyeSvg from '@ant-design/icons-svg/es/asn/EyeOutlined';
import { Button, Card, Input, Spin, Tag, Tooltip } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { errorMessage, providerApi } from '../../api';
import { icon } from '../../components/icons';
import { refreshProviders } from '../../hooks/useProviders';
import { refreshVoiceCatalog } from '../../hooks/useVoiceCatalog';
import { message } from '../../lib/feedback';
import { emptyCatalog, loadModelCatalog, mergeCatalogs, saveModelCatalog, type ModelCatalog, type ModelKind } from '../../lib/modelCatalog';
import { ModelsCard } from './ModelsCard';
import { NarratorVoiceCard, useNarratorSettings } from './NarratorVoiceCard';
import { RELAY_DEFAULT_ENDPOINT, chosenModels, endpointProblem, relaySaveInput, relayState, withoutKey, type RelayModels } from './relay';
import { useRelayProbes } from './useRelayProbes';

const EyeOutlined = icon(EyeSvg);
const EyeInvisibleOutlined = icon(EyeInvisibleSvg);

export const MODEL_SAVE_DELAY_MS = 700;
const NO_MODELS: RelayModels = { chat: '', image: '', video: '', tts: '' };

export function ProviderSection() {
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);

  const [models, setModels] = useState<RelayModels>(NO_MODELS);
  const [keyConfigured, setKeyConfigured] = useState(false);
  const [endpoint, setEndpoint] = useState(RELAY_DEFAULT_ENDPOINT);
  const [keyOwner, setKeyOwner] = useState<number | null>(null);
  const [typedKey, setTypedKey] = useState('');
  const [keyVisible, setKeyVisible] = useState(false);
  const [advanced, setAdvanced] = useState(false);
  const [catalog, setCatalog] = useState<ModelCatalog>(emptyCatalog);

  // What the delayed save and the catalogue merges read when they run, not when they were started.
  const latest = useRef({ models, endpoint, catalog });
  latest.current = { models, endpoint, catalog };
  const catalogLoaded = useRef<Promise<void>>(Promise.resolve());
  const saveTimer = useRef<number | null>(null);
  const mounted = useRef(true);

  const loadProviders = async () => {
    setLoading(true);
    try {
      const list = await refreshProviders();
      if (!mounted.current) return;
      const s = relayState(list);
      setModels(s.models);
      setKeyConfigured(s.keyConfigured);
      setEndpoint(s.endpoint);
      setKeyOwner(s.keyOwner);
    } catch (e) {
      message().error(errorMessage(e));
    } finally {
      if (mounted.current) setLoading(false);
    }
  };

  useEffect(() => {
    mounted.current = true;
    void loadProviders();
    catalogLoaded.current = loadModelCatalog().then((c) => {
      latest.current.catalog = c;
      if (mounted.current) setCatalog(c);
    });
    return () => {
      mounted.current = false;
      if (saveTimer.current !== null) window.clearTimeout(saveTimer.current);
    };
  }, []);

  // Read after the relay's settings, before the narrator's.
  const narrator = useNarratorSettings();

  // Joins names to the catalogue held by the page (once the stored one is in, so none of it is lost) and
  // writes the catalogue back.
  const joinCatalog = async (names: unknown) => {
    await catalogLoaded.current;
    const next = mergeCatalogs(latest.current.catalog, names);
    latest.current.catalog = next;
    if (mounted.current) setCatalog(next);
    await saveModelCatalog(next);
  };

  const save = async (silent: boolean) => {
    const { models: m, endpoint: ep } = latest.current;
    await providerApi.saveOrvantaConfig(relaySaveInput(m, ep, silent ? '' : typedKey, silent));
    await joinCatalog(chosenModels(m));
    // The voices follow the speech model just saved.
    void refreshVoiceCatalog().catch(() => {});
    if (!silent) message().success('已保存');
    // A silent save changes the providers' models without a reload of this section: the pickers elsewhere
    // (AI panel, storyboard) read the shared list, which is refreshed here.
    else await refreshProviders().catch(() => {});
  };

  const changeModel = (kind: ModelKind, value: string) => {
    const next = { ...latest.current.models, [kind]: value };
    latest.current.models = next;
    setModels(next);
    if (saveTimer.current !== null) window.clearTimeout(saveTimer.current);
    saveTimer.current = window.setTimeout(() => {
      saveTimer.current = null;
      save(true).catch((e) => message().error(errorMessage(e)));
    }, MODEL_SAVE_DELAY_MS);
  };

  const onSave = async () => {
    if (!keyConfigured && !typedKey.trim()) {
      message().warning('请先填写TessalyVelmora API Key');
      return;
    }
    const problem = endpointProblem(endpoint);
    if (problem) {
      setAdvanced(true);
      message().warning(problem);
      return;
    }
    setSaving(true);
    try {
      await save(false);
      if (!mounted.current) return;
      setTypedKey('');
      setKeyVisible(false);
      await loadProviders();
    } catch (e) {
      message().error(withoutKey(errorMessage(e), typedKey));
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  // The typed key, else the stored one of the key owner; "" when there is none.
  const resolveKey = async (): Promise<string> => {
    const typed = typedKey.trim();
    if (typed) return typed;
    if (!keyConfigured || keyOwner === null) return '';
    try {
      return ((await providerApi.revealKey(keyOwner)) ?? '').trim();
    } catch {
      return '';
    }
  };

  const { testing, fetching, onTest, cancelTest, onFetch, cancelFetch } = useRelayProbes({
    resolveKey,
    endpoint,
    chatModel: models.chat,
    joinCatalog,
    mounted,
  });

  // The stored key into the field, shown.
  const revealStored = async () => {
    if (keyOwner === null) return;
    try {
      const key = await providerApi.revealKey(keyOwner);
      if (!mounted.current) return;
      if (!key) {
        message().info('尚未配置密钥');
        return;
      }
      setTypedKey(key);
      setKeyVisible(true);
    } catch (e) {
      message().error(errorMessage(e));
    }
  };

  const toggleVisible = () => {
    if (!keyVisible && keyConfigured && !typedKey) void revealStored();
    else setKeyVisible(!keyVisible);
  };

  const eyeTip = keyVisible ? '隐藏密钥' : '显示密钥';

  return (
    <Spin spinning={loading}>
      <p className="settings-intro">
        本应用只连接 TessalyVelmora 一家服务：聊天 / 生图 / 视频 / 配音 共用同一个 API Key，只需配置一次，区别仅在所选模型。
        密钥由后端加密保存在本机，不出本机、不入对话。
      </p>

      <Card
        size="small"
        className="settings-card"
        title={
          <span>
            TessalyVelmora API Key {keyConfigured && <Tag color="success">已配置</Tag>}
          </span>
        }
      >
        <div className="settings-field-label">
          <label htmlFor="relay-key">API Key</label>
          {keyConfigured && (
            <Button type="link" size="small" onClick={() => void revealStored()}>
              查看已存密钥
            </Button>
          )}
        </div>
        <Input
          id="relay-key"
          type={keyVisible ? 'text' : 'password'}
          autoComplete="off"
          spellCheck={false}
          value={typedKey}
          onChange={(e) => setTypedKey(e.target.value)}
          placeholder={keyConfigured ? '已配置，留空则不改；点保存生效' : '输入TessalyVelmora API Key（sk-...）'}
          suffix={
            <Tooltip title={eyeTip}>
              <button type="button" className="settings-eye" aria-label={eyeTip} onClick={toggleVisible}>
                {keyVisible ? <EyeOutlined /> : <EyeInvisibleOutlined />}
              </button>
            </Tooltip>
          }
        />

        <Button type="link" size="small" className="settings-advanced-link" onClick={() => setAdvanced(!advanced)}>
          {advanced ? '隐藏高级设置' : '高级设置（API 端点）'}
        </Button>
        {advanced && (
          <div className="settings-endpoint">
            <label className="settings-field-label" htmlFor="relay-endpoint">
              API 端点（Base URL）
            </label>
            <Input
              id="relay-endpoint"
              value={endpoint}
              placeholder={RELAY_DEFAULT_ENDPOINT}
              status={endpointProblem(endpoint) ? 'error' : undefined}
              onChange={(e) => setEndpoint(e.target.value)}
            />
            {endpointProblem(endpoint) && <div className="settings-hint settings-error">{endpointProblem(endpoint)}</div>}
            <div className="settings-hint">
              默认 {RELAY_DEFAULT_ENDPOINT}，非必要请勿修改（视频需端点含 orvanta 才能正常出片）。
            </div>
          </div>
        )}

        <div className="settings-actions">
          <Button type="primary" loading={saving} onClick={() => void onSave()}>
            保存
          </Button>
          <Button loading={testing} onClick={() => void onTest()}>
            测试连接
          </Button>
          {testing && <Button onClick={cancelTest}>取消测试</Button>}
          <Button loading={fetching} onClick={() => void onFetch()}>
            拉取模型
          </Button>
          {fetching && <Button onClick={cancelFetch}>取消拉取</Button>}
        </div>
      </Card>

      <ModelsCard models={models} catalog={catalog} onChange={changeModel} />
      <p className="settings-hint">
        模型改动会自动保存。模型清单可点「拉取模型」自动获取，或直接输入自定义模型名——自动并入清单，下次可直接选。
      </p>

      <NarratorVoiceCard {...narrator} />
    </Spin>
  );
}
