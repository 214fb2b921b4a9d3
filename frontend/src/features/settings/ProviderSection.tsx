// "AI 配置": the relay's one key, its endpoint and a model per kind, the model catalogue every model picker offers,
// and the narrator's default voice and style. The key lives only in its field: it is sent to the back end and
// never kept anywhere else (no store, no local storage, no log, no message).
import EyeInvisibleSvg from '@ant-design/icons-svg/es/asn/EyeInvisibleOutlined';
import EyeSvg from '@ant-design/icons-svg/es/asn/EyeOutlined';
import { AutoComplete, Button, Card, Input, Select, Spin, Tag, Tooltip } from 'antd';
import { useEffect, useMemo, useRef, useState } from 'react';
import { configApi, errorMessage, providerApi } from '../../api';
import { icon } from '../../components/icons';
import { refreshProviders } from '../../hooks/useProviders';
import { refreshVoiceCatalog, useVoiceCatalog } from '../../hooks/useVoiceCatalog';
import { message } from '../../lib/feedback';
import {
  MODEL_KINDS,
  emptyCatalog,
  loadModelCatalog,
  mergeCatalogs,
  saveModelCatalog,
  countModels,
  type ModelCatalog,
  type ModelKind,
} from '../../lib/modelCatalog';
import { voiceOptionLabel } from '../../lib/voiceLabel';
import {
  FALLBACK_CHAT_MODEL,
  KIND_NAMES,
  RELAY_DEFAULT_ENDPOINT,
  chosenModels,
  endpointProblem,
  relaySaveInput,
  relayState,
  withoutKey,
  type RelayModels,
} from './relay';

const EyeOutlined = icon(EyeSvg);
const EyeInvisibleOutlined = icon(EyeInvisibleSvg);

export const MODEL_SAVE_DELAY_MS = 700;
export const NARRATOR_VOICE_KEY = 'tts_narrator_voice';
export const NARRATOR_STYLE_KEY = 'tts_narrator_style';
const STYLE_MAX = 40;
const NO_MODELS: RelayModels = { chat: '', image: '', video: '', tts: '' };

const pickerLabel = (kind: ModelKind) => `${KIND_NAMES[kind]}模型${kind === 'video' ? '（图生视频）' : ''}`;
const matches = (input: string, option?: { value?: unknown }) =>
  String(option?.value ?? '')
    .toLowerCase()
    .includes(input.toLowerCase());

// A setting read at mount: a failure or an absent value reads as empty.
const readConfig = (key: string) => configApi.get(key).then((v) => v ?? '', () => '');

export function ProviderSection() {
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [testing, setTesting] = useState(false);
  const [fetching, setFetching] = useState(false);

  const [models, setModels] = useState<RelayModels>(NO_MODELS);
  const [keyConfigured, setKeyConfigured] = useState(false);
  const [endpoint, setEndpoint] = useState(RELAY_DEFAULT_ENDPOINT);
  const [keyOwner, setKeyOwner] = useState<number | null>(null);
  const [typedKey, setTypedKey] = useState('');
  const [keyVisible, setKeyVisible] = useState(false);
  const [advanced, setAdvanced] = useState(false);
  const [catalog, setCatalog] = useState<ModelCatalog>(emptyCatalog);

  const [narratorVoice, setNarratorVoice] = useState('');
  const [narratorStyle, setNarratorStyle] = useState('');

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

  // A catalogue that cannot be read leaves the narrator's picker empty, with its hint.
  const { voices } = useVoiceCatalog();

  useEffect(() => {
    void readConfig(NARRATOR_VOICE_KEY).then((v) => mounted.current && setNarratorVoice(v));
    void readConfig(NARRATOR_STYLE_KEY).then((v) => mounted.current && setNarratorStyle(v));
  }, []);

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

  // A test or fetch the user cancelled is let go: its late answer changes nothing (the back end ends it at the
  // checks' own short time limit).
  const testRun = useRef(0);
  const fetchRun = useRef(0);

  const onTest = async () => {
    const run = ++testRun.current;
    setTesting(true);
    try {
      const key = await resolveKey();
      if (run !== testRun.current) return;
      if (!key) {
        message().warning('请先填写 API Key 再测试');
        return;
      }
      try {
        await providerApi.testConfig(endpoint.trim() || RELAY_DEFAULT_ENDPOINT, models.chat.trim() || FALLBACK_CHAT_MODEL, key, 'chat');
        if (run === testRun.current) message().success('连接成功');
      } catch (e) {
        if (run === testRun.current) message().error(`连接失败：${withoutKey(errorMessage(e), key)}`);
      }
    } finally {
      if (mounted.current && run === testRun.current) setTesting(false);
    }
  };

  const cancelTest = () => {
    testRun.current += 1;
    setTesting(false);
    message().info('已取消测试连接');
  };

  const onFetch = async () => {
    const run = ++fetchRun.current;
    setFetching(true);
    try {
      const key = await resolveKey();
      if (run !== fetchRun.current) return;
      if (!key) {
        message().warning('请先填写 API Key 再拉取模型');
        return;
      }
      try {
        const answer = await providerApi.fetchOrvantaModels(key, endpoint.trim() || null);
        if (run !== fetchRun.current) return;
        await joinCatalog(answer);
        message().success(`已拉取 ${countModels(answer)} 个模型并更新清单`);
      } catch (e) {
        if (run === fetchRun.current) message().error(`拉取失败：${withoutKey(errorMessage(e), key)}`);
      }
    } finally {
      if (mounted.current && run === fetchRun.current) setFetching(false);
    }
  };

  const cancelFetch = () => {
    fetchRun.current += 1;
    setFetching(false);
    message().info('已取消拉取模型');
  };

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

  const changeVoice = (id: string | undefined) => {
    const value = id ?? '';
    setNarratorVoice(value);
    configApi.set(NARRATOR_VOICE_KEY, value).catch((e) => message().error(errorMessage(e)));
  };

  const storeStyle = () => {
    const value = narratorStyle.trim();
    setNarratorStyle(value);
    configApi.set(NARRATOR_STYLE_KEY, value).catch((e) => message().error(errorMessage(e)));
  };

  const voiceOptions = useMemo(() => voices.map((v) => ({ value: v.id, label: voiceOptionLabel(v) })), [voices]);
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
                onChange={(v?: string) => changeModel(kind, v ?? '')}
              />
            </div>
          ))}
        </div>
      </Card>
      <p className="settings-hint">
        模型改动会自动保存。模型清单可点「拉取模型」自动获取，或直接输入自定义模型名——自动并入清单，下次可直接选。
      </p>

      <Card size="small" className="settings-card" title="旁白默认音色">
        <div className="settings-hint">
          分镜没有出场角色音色（如纯旁白）时用此音色；角色已配音色优先。留空则用供应商默认。
        </div>
        <Select
          aria-label="旁白默认音色"
          className="settings-voice"
          value={narratorVoice || undefined}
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
          value={narratorStyle}
          placeholder="如 沉稳播音腔 / 温柔絮语（仅 CosyVoice）"
          onChange={(e) => setNarratorStyle(e.target.value)}
          onBlur={storeStyle}
        />
      </Card>
    </Spin>
  );
}
