// The topic page: a batch of story or video topic proposals from an optional idea and a few preferences; single
// proposals can be replaced, and the chosen one becomes a new work that opens on the outline page.
import { Alert, Button, Empty, Form, Input, Modal, Select, Spin, Tag, Typography } from 'antd';
import { useEffect, useMemo, useState } from 'react';
import { useNavigate } from '../../lib/router';
import { aiApi, projectApi } from '../../api';
import type { TopicSuggestion } from '../../api/types';
import { ChatModelSelect } from '../../components/ChatModelSelect';
import { TopicCard } from './TopicCard';
import {
  IDEA_MAX,
  INITIAL_TOPIC_FORM,
  MARKETS,
  buildTopicRequest,
  formForType,
  topicChoices,
  topicErrorText,
  type TopicForm,
} from './topicForm';
import { CONTENT_TYPES, DEFAULT_CONTENT_TYPE, type ContentType } from '../../lib/contentTypes';
import { useDiscardGuard } from '../../lib/discardGuard';
import { message } from '../../lib/feedback';
import { useProviders } from '../../hooks/useProviders';
import { useBackgroundRunStore } from '../../store/backgroundRun';
import { useHandoffStore, useTopicStore } from '../../store/handoff';
import { useProjectStore } from '../../store/project';

const RUN_KEY = 'topic:suggest';
const TITLE_MAX = 60;
const options = (list: string[]) => list.map((v) => ({ value: v, label: v }));

export function TopicView() {
  const navigate = useNavigate();
  const [form] = Form.useForm<TopicForm>();
  const [type, setType] = useState<ContentType>(DEFAULT_CONTENT_TYPE);
  const choices = topicChoices(type);
  const [model, setModel] = useState('');
  const [replacing, setReplacing] = useState<number | null>(null);
  const [adopting, setAdopting] = useState<TopicSuggestion | null>(null);
  const [title, setTitle] = useState('');
  // A title changed by hand is asked about before the dialog drops it.
  const titleGuard = useDiscardGuard(() => title);
  const [creating, setCreating] = useState(false);

  const topics = useTopicStore((s) => s.topics);
  const { providers } = useProviders({ fresh: true });
  const usable = useMemo(() => providers.filter((p) => p.kind === 'chat' && p.has_key), [providers]);
  const batchRunning = useBackgroundRunStore((s) => !!s.running[RUN_KEY]);
  const batchResult = useBackgroundRunStore((s) => s.results[RUN_KEY]);

  // The batch outlives the page: its answer is taken by whichever visit of the page is mounted when it is in.
  useEffect(() => {
    if (!batchResult) return;
    useBackgroundRunStore.getState().clear(RUN_KEY);
    if (!batchResult.ok) {
      message().error(topicErrorText(batchResult.error));
      return;
    }
    const list = (batchResult.value as TopicSuggestion[] | null) ?? [];
    useTopicStore.getState().setTopics(list);
    if (list.length === 0) message().info('没有生成选题，换个灵感或偏好再试');
  }, [batchResult]);

  const values = () => form.getFieldsValue(true) as TopicForm;

  const suggest = async () => {
    if (usable.length === 0) {
      message().warning('请先配置 AI 供应商');
      return;
    }
    try {
      await form.validateFields();
    } catch {
      return;
    }
    const request = buildTopicRequest(values(), type, model);
    useBackgroundRunStore.getState().run(RUN_KEY, () => aiApi.suggestTopics(request));
  };

  const replace = async (index: number) => {
    if (replacing !== null || batchRunning) return;
    const old = useTopicStore.getState().topics[index];
    setReplacing(index);
    try {
      const answer = await aiApi.suggestTopics(buildTopicRequest(values(), type, model, 1));
      const now = useTopicStore.getState().topics;
      // A batch that came in meanwhile replaced the proposal already.
      if (answer.length > 0 && now[index] === old) {
        useTopicStore.getState().setTopics(now.map((t, i) => (i === index ? answer[0] : t)));
      }
    } catch (e) {
      message().error(topicErrorText(e));
    } finally {
      setReplacing(null);
    }
  };

  const openAdopt = (t: TopicSuggestion) => {
    setTitle(t.title.slice(0, TITLE_MAX));
    titleGuard.mark(t.title.slice(0, TITLE_MAX));
    setAdopting(t);
  };

  const adopt = async () => {
    if (creating || !adopting) return;
    const t = adopting;
    const finalTitle = title.trim() || t.title;
    setCreating(true);
    try {
      const id = await projectApi.create({
        title: finalTitle,
        genre: t.genre,
        summary: t.logline,
        status: '草稿',
        content_type: type,
      });
      const project = await projectApi.get(id);
      useProjectStore.getState().setCurrentProject(project);
      const handoff = useHandoffStore.getState();
      handoff.setPendingPremise(t.logline);
      handoff.setPendingTopicPrefs({ genre: t.genre, length: values().length });
      message().success(`已创建作品「${finalTitle}」，接着生成大纲吧`);
      setAdopting(null);
      navigate('/outline');
    } catch (e) {
      message().error(topicErrorText(e));
    } finally {
      setCreating(false);
    }
  };

  let right;
  if (usable.length === 0) {
    right = (
      <Empty style={{ marginTop: 48 }} description={<Typography.Text strong>还没有可用的 AI 供应商</Typography.Text>}>
        <Typography.Paragraph type="secondary">配置一个云端大模型的 API Key 后即可生成选题</Typography.Paragraph>
        <Button type="primary" onClick={() => navigate('/settings')}>
          去设置配置
        </Button>
      </Empty>
    );
  } else if (batchRunning) {
    right = (
      <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 12, marginTop: 64 }}>
        <Spin />
        <Typography.Text type="secondary">AI 正在构思选题，请稍候…</Typography.Text>
      </div>
    );
  } else if (topics.length === 0) {
    right = <Empty style={{ marginTop: 48 }} description="填写左侧设定，点「生成选题方案」" />;
  } else {
    right = (
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(300px, 1fr))', gap: 12 }}>
        {topics.map((t, i) => (
          <TopicCard
            key={i}
            topic={t}
            replacing={replacing === i}
            onReplace={() => void replace(i)}
            onAdopt={() => openAdopt(t)}
          />
        ))}
      </div>
    );
  }

  return (
    <div style={{ display: 'flex', gap: 16, height: '100%', padding: '40px 16px 16px', boxSizing: 'border-box', minHeight: 0 }}>
      <section style={{ width: 360, flex: 'none', overflowY: 'auto' }}>
        <Typography.Title level={4} style={{ marginTop: 0 }}>
          AI 选题 <Tag color="cyan">定核</Tag>
        </Typography.Title>
        <Form form={form} layout="vertical" initialValues={INITIAL_TOPIC_FORM} requiredMark={false}>
          <Form.Item label="内容类型">
            <Select
              aria-label="内容类型"
              value={type}
              options={CONTENT_TYPES.map((c) => ({ value: c.id, label: c.label }))}
              onChange={(t: ContentType) => {
                setType(t);
                form.setFieldsValue(formForType(values(), t));
              }}
            />
          </Form.Item>
          <Form.Item
            name="idea"
            label={
              <span>
                你的灵感
                <Typography.Text type="secondary">（可留空，让 AI 全自动推荐）</Typography.Text>
              </span>
            }
            rules={[{ max: IDEA_MAX }]}
          >
            <Input.TextArea rows={3} maxLength={IDEA_MAX} showCount placeholder={choices.ideaPlaceholder} />
          </Form.Item>
          <Form.Item name="genre" label={choices.genreLabel}>
            <Select options={options(choices.genres)} />
          </Form.Item>
          <Form.Item name="audience" label={choices.audienceLabel}>
            <Select options={options(choices.audiences)} />
          </Form.Item>
          <Form.Item name="length" label={choices.lengthLabel}>
            <Select options={options(choices.lengths)} />
          </Form.Item>
          <Form.Item name="market" label="市场倾向">
            <Select options={options(MARKETS)} />
          </Form.Item>
          {usable.length > 0 && (
            <Form.Item label="AI 模型">
              <ChatModelSelect providerModel={usable[0].model} value={model} onChange={setModel} />
            </Form.Item>
          )}
        </Form>
        <Alert
          type="info"
          style={{ marginBottom: 16 }}
          title={
            <span>
              采用某个选题后，自动建作品并带入设定，可直接接着
              <Typography.Text strong style={{ color: 'var(--accent)' }}>
                {' 生成大纲'}
              </Typography.Text>
              。
            </span>
          }
        />
        <Button type="primary" block loading={batchRunning} disabled={usable.length === 0} onClick={() => void suggest()}>
          生成选题方案
        </Button>
        {topics.length > 0 && (
          <Button block style={{ marginTop: 8 }} disabled={batchRunning} onClick={() => void suggest()}>
            换一批
          </Button>
        )}
      </section>
      <section style={{ flex: 1, minWidth: 0, overflowY: 'auto' }}>
        <Typography.Title level={5} style={{ marginTop: 0, marginBottom: 0 }}>
          选题方案 · AI 推荐
        </Typography.Title>
        <Typography.Paragraph type="secondary">挑一个你最有感觉的 → 一键建作品</Typography.Paragraph>
        {right}
      </section>
      <Modal
        open={adopting !== null}
        title="采用选题 · 确认书名"
        mask={{ closable: false }}
        okText="建作品并去大纲"
        cancelText="取消"
        confirmLoading={creating}
        onOk={() => void adopt()}
        onCancel={() => titleGuard.requestClose(() => setAdopting(null))}
        destroyOnHidden
      >
        <Form layout="vertical">
          <Form.Item label="书名（可修改）">
            <Input aria-label="书名（可修改）" value={title} maxLength={TITLE_MAX} onChange={(e) => setTitle(e.target.value)} />
          </Form.Item>
          <Form.Item label="一句话设定">
            <Typography.Paragraph style={{ marginBottom: 0 }}>{adopting?.logline}</Typography.Paragraph>
          </Form.Item>
        </Form>
      </Modal>
    </div>
  );
}
