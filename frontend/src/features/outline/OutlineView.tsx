// The outline page: drafts the structure of the current work with a streamed AI answer and turns the accepted
// text into chapters (a novel first goes through the story setup page).
import { Alert, Button, Form, Segmented, Typography } from 'antd';
import { useEffect, useMemo, useState } from 'react';
import { useNavigate } from '../../lib/router';
import { chapterApi, reportError } from '../../api';
import { OutlineFields } from './OutlineFields';
import { OutlinePreview } from './OutlinePreview';
import { parseOutline } from './parseOutline';
import { generateOutline } from './outlineRun';
import {
  acceptedMessage,
  buildOutlineRequest,
  countOptions,
  formModeChoices,
  genreOptions,
  lengthOptions,
  outlineModeOf,
  outlineWords,
  prefillForm,
  singleChapterContent,
  singleChapterTitle,
  type FormMode,
  type OutlineForm,
} from './outlineMode';
import { confirmReplace } from '../../lib/discardGuard';
import { message } from '../../lib/feedback';
import { useAiOutputStore } from '../../store/ai';
import { useProviders } from '../../hooks/useProviders';
import { useHandoffStore } from '../../store/handoff';
import { pickProvider } from '../../store/providers';
import { useChapterStore, useProjectStore } from '../../store/project';

const REPLACE_EDITED_OUTLINE = {
  title: '替换手动修改过的大纲？',
  content: '大纲原文在上次生成后有手动修改，重新生成会用新结果替换它（生成失败时恢复原文）。',
  okText: '重新生成',
  cancelText: '取消',
};

// The run's state is read here and in the preview, not by the page: starting or ending a run draws these two and
// not the whole form.
function GenerateButton({ label, onClick }: { label: string; onClick: () => void }) {
  const generating = useAiOutputStore((s) => s.outline.generating);
  return (
    <Button type="primary" block loading={generating} onClick={onClick}>
      {label}
    </Button>
  );
}

export function OutlineView() {
  const navigate = useNavigate();
  const project = useProjectStore((s) => s.currentProject);
  const mode = outlineModeOf(project?.content_type);
  const [formMode, setFormMode] = useState<FormMode>('series');
  const words = useMemo(() => outlineWords(mode, formMode), [mode, formMode]);
  const [form] = Form.useForm<OutlineForm>();
  const [model, setModel] = useState('');
  const [accepting, setAccepting] = useState(false);

  const { providers } = useProviders();
  const chatProvider = pickProvider(providers, 'chat');
  const pendingPremise = useHandoffStore((s) => s.pendingPremise);
  const pendingPrefs = useHandoffStore((s) => s.pendingTopicPrefs);

  // Hand-overs from the topic page and the work's own summary and genre fill the form.
  useEffect(() => {
    const next = prefillForm(form.getFieldsValue(true) as OutlineForm, {
      mode,
      contentType: project?.content_type,
      work: project,
      pendingPremise,
      pendingPrefs,
    });
    form.setFieldsValue(next);
    const handoff = useHandoffStore.getState();
    if (pendingPremise !== null) handoff.setPendingPremise(null);
    if (pendingPrefs !== null) handoff.setPendingTopicPrefs(null);
  }, [form, mode, project, pendingPremise, pendingPrefs]);

  const lengths = useMemo(() => lengthOptions(mode, project?.content_type), [mode, project?.content_type]);
  const counts = countOptions(mode);
  const genres = useMemo(() => genreOptions(project?.genre), [project?.genre]);

  const generate = async () => {
    if (useAiOutputStore.getState().outline.generating) return;
    let values: OutlineForm;
    try {
      await form.validateFields();
      values = form.getFieldsValue(true) as OutlineForm;
    } catch {
      return;
    }
    // A new run replaces the outline: edits made by hand since the last run are confirmed first.
    const { outline, outlineKept } = useAiOutputStore.getState();
    if (outline.output.trim() && outline.output !== outlineKept.generated && !(await confirmReplace(REPLACE_EDITED_OUTLINE))) return;
    void generateOutline(
      buildOutlineRequest({
        form: values,
        mode,
        formMode,
        model,
        projectId: project?.id ?? null,
        contentType: project?.content_type,
      }),
    );
  };

  const accept = async () => {
    const current = useAiOutputStore.getState().outline.output;
    if (!current.trim()) {
      message().warning(words.nothingToAccept);
      return;
    }
    if (!project) {
      message().warning('请先在书架选择或新建作品');
      navigate('/library');
      return;
    }
    if (mode === 'novel') {
      const values = form.getFieldsValue(true) as OutlineForm;
      useHandoffStore
        .getState()
        .setPendingSetup({ outlineText: current, premise: values.premise.trim(), genre: values.genre || '' });
      navigate('/story-setup');
      return;
    }
    setAccepting(true);
    try {
      if (formMode === 'series') {
        const n = await chapterApi.createFromOutline(project.id, current);
        useChapterStore.getState().clear();
        message().success(acceptedMessage(mode, formMode, n));
      } else {
        await chapterApi.create({
          project_id: project.id,
          title: singleChapterTitle(mode, project.title),
          content: singleChapterContent(parseOutline(current).volumes, current),
          outline: current,
        });
        useChapterStore.getState().clear();
        message().success(acceptedMessage(mode, formMode, 1));
      }
      navigate('/workspace');
    } catch (e) {
      reportError(e);
    } finally {
      setAccepting(false);
    }
  };

  const choices = formModeChoices(mode);
  const [infoBefore, infoMark, infoAfter] = words.info;

  return (
    <div style={{ display: 'flex', gap: 16, height: '100%', padding: '40px 16px 16px', boxSizing: 'border-box', minHeight: 0 }}>
      <section style={{ width: 380, flex: 'none', overflowY: 'auto' }}>
        <Typography.Title level={4} style={{ marginTop: 0 }}>
          {words.panelTitle}
        </Typography.Title>
        {mode !== 'novel' && (
          <div style={{ marginBottom: 16 }}>
            <Typography.Text strong style={{ display: 'block', marginBottom: 6 }}>
              形态
            </Typography.Text>
            <Segmented
              block
              value={formMode}
              options={choices.map((c) => ({ value: c.value, label: c.label }))}
              onChange={(v) => setFormMode(v as FormMode)}
            />
            <Typography.Text type="secondary" style={{ display: 'block', marginTop: 6, fontSize: 12 }}>
              {choices.find((c) => c.value === formMode)?.hint}
            </Typography.Text>
          </div>
        )}
        <OutlineFields
          form={form}
          mode={mode}
          words={words}
          genres={genres}
          lengths={lengths}
          counts={counts}
          providerModel={chatProvider?.model ?? null}
          model={model}
          onModel={setModel}
        />
        <Alert
          type="info"
          style={{ marginBottom: 16 }}
          title={
            <span>
              {infoBefore}
              <Typography.Text strong style={{ color: 'var(--accent)' }}>
                {infoMark}
              </Typography.Text>
              {infoAfter}
            </span>
          }
        />
        <GenerateButton label={words.generate} onClick={() => void generate()} />
      </section>
      <div style={{ flex: 1, minWidth: 0, minHeight: 0 }}>
        <OutlinePreview
          words={words}
          workTitle={project?.title ?? null}
          accepting={accepting}
          onRegenerate={() => void generate()}
          onAccept={() => void accept()}
        />
      </div>
    </div>
  );
}
