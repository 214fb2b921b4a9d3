// The AI assistant beside the chapter: four snippet actions, a whole chapter, review and consistency check with
// repair, the model for its calls, the story-bible entries it takes along and the automatic revision switch.
// What streams collects in the shared workspace slot; the writer adopts it into the chapter.
import { SendOutlined } from '@ant-design/icons';
import { Button, Input, Spin, Switch, Tag, Tooltip } from 'antd';
import { useEffect, useMemo, useRef } from 'react';
import { bibleApi } from '../../api';
import { ChatModelSelect } from '../../components/ChatModelSelect';
import { useFrameSelector } from '../../hooks/useFrameSelector';
import { useLoad } from '../../hooks/useLoad';
import { useProviders } from '../../hooks/useProviders';
import { contentCapabilities } from '../../lib/contentCapabilities';
import { useAiOutputStore } from '../../store/ai';
import { pickProvider } from '../../store/providers';
import { usePrefsStore } from '../../store/prefs';
import { AiFindings } from './AiFindings';
import type { EditorSession } from './editorSession';
import { NO_CHAPTER, selectionHint } from './model';
import { ACTIONS, useAiRuns, type PanelOps } from './useAiRuns';
import { useSelectedText } from './useEditorSession';
import { useFindings } from './useFindings';


interface Props {
  session: EditorSession;
  projectId: number | null;
  chapterId: number | null;
  contentType: string | undefined;
  ops: PanelOps;
}

// The first characters and world-building terms of the work, which the AI takes along (failures leave none).
function ContextTags({ projectId }: { projectId: number | null }) {
  const { data } = useLoad(
    async () => {
      if (projectId === null) return [];
      const [characters, entries] = await Promise.all([
        bibleApi.listCharacters(projectId).catch(() => []),
        bibleApi.listWorldbuilding(projectId).catch(() => []),
      ]);
      return [...characters.slice(0, 8).map((c) => ({ key: `c${c.id}`, text: c.name })), ...entries.slice(0, 6).map((e) => ({ key: `w${e.id}`, text: e.term }))];
    },
    [projectId],
    { initial: [], report: false },
  );
  const tags = data ?? [];
  return (
    <div className="ws-ai-context">
      <span className="ws-label">已带入设定</span>
      {tags.length > 0 ? (
        <>
          <Tooltip title="续写/润色时会自动带入这些设定，保持人物与世界观一致">
            <Tag color="cyan">自动</Tag>
          </Tooltip>
          {tags.map((t) => (
            <Tag key={t.key}>{t.text}</Tag>
          ))}
        </>
      ) : (
        <span className="ws-muted">
          {projectId !== null ? '该作品暂无设定，去「设定集」添加角色/世界观，AI 会自动带入' : '建好设定集后，AI 续写会自动带入角色/世界观保持一致'}
        </span>
      )}
    </div>
  );
}

// The stream's output for this chapter: the status with its stop while generating, the text, or a hint.
function PanelOutput({ shown, failure, thisGenerating, stopping, onStop }: { shown: string; failure: string; thisGenerating: boolean; stopping: boolean; onStop: () => void }) {
  const revising = useAiOutputStore((s) => s.workspace.revising);
  const mode = useAiOutputStore((s) => s.workspace.mode);
  const slotAction = useAiOutputStore((s) => s.workspace.action);
  const out = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = out.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [shown]);
  const what = mode === 'chapter' ? '整章' : slotAction;
  return (
    <div className="ws-ai-output" ref={out}>
      {failure && (
        <div className="ws-ai-error" role="alert">
          {`生成失败：${failure}`}
        </div>
      )}
      {shown || thisGenerating ? (
        <>
          {thisGenerating && (
            <div className="ws-ai-status">
              <Spin size="small" />
              <span>{revising ? '正在自动校对回炉（一致性检查 + 修订）…' : `正在生成 · ${what}`}</span>
              <Button type="link" size="small" disabled={stopping} onClick={onStop}>
                {stopping ? '停止中…' : '停止'}
              </Button>
            </div>
          )}
          <div className="ws-ai-text" data-testid="ai-output">
            {shown}
            {thisGenerating && <span className="ws-ai-cursor" />}
          </div>
        </>
      ) : failure ? null : (
        <div className="ws-muted">选择「续写 / 润色 / 扩写 / 卡文」或「生成整章」，AI 将基于当前章节与设定流式创作</div>
      )}
    </div>
  );
}

export function AiAssistantPanel({ session, projectId, chapterId, contentType, ops }: Props) {
  const { providers } = useProviders();
  const autoRevise = usePrefsStore((s) => s.autoRevise);
  const setAutoRevise = usePrefsStore((s) => s.setAutoRevise);
  const selected = useSelectedText(session);
  const hasBible = contentCapabilities(contentType).hasStoryBible;

  const generating = useAiOutputStore((s) => s.workspace.generating);
  const slotChapter = useAiOutputStore((s) => s.workspace.chapterId);
  const mode = useAiOutputStore((s) => s.workspace.mode);
  const [output] = useFrameSelector(useAiOutputStore, (s) => s.workspace.output);
  const slotError = useAiOutputStore((s) => s.workspace.error);
  const mine = slotChapter === chapterId;
  // A failed run's reason stays in the panel until the next run, beside whatever it streamed before failing.
  const failure = mine && !generating ? slotError : '';
  const thisGenerating = mine && generating;
  const shown = mine ? output : '';

  const runs = useAiRuns({ session, projectId, chapterId, ops }, thisGenerating);
  const f = useFindings(session, projectId, chapterId, runs.action, runs.model);

  const providerModel = useMemo(() => pickProvider(providers, 'chat')?.model ?? '', [providers]);
  const noChapterTip = chapterId === null ? NO_CHAPTER : undefined;
  const checking = generating || f.review.loading || f.check.loading || chapterId === null;

  return (
    <aside className="ws-ai" aria-label="AI 创作助手">
      <div className="ws-ai-title">AI 创作助手</div>
      <div className="ws-ai-actions">
        {ACTIONS.map((a) => (
          <Button key={a} size="small" type={a === runs.action ? 'primary' : 'default'} disabled={generating} onClick={() => runs.snippet(a)}>
            {a}
          </Button>
        ))}
        <Tooltip title="本次 AI 用的模型（可按场景临时切换，如分析用更强模型）">
          <div className="ws-ai-model">
            <ChatModelSelect providerModel={providerModel} value={runs.model} onChange={runs.setModel} label="本次 AI 用的模型" placeholder="模型" emptyText="未配置模型" size="small" />
          </div>
        </Tooltip>
      </div>
      <div className="ws-ai-hint">{selectionHint(selected)}</div>
      <div className="ws-ai-row">
        <Tooltip title={noChapterTip ?? '基于本章章纲与设定，一键流式生成整章'}>
          <Button size="small" disabled={generating || chapterId === null} onClick={runs.wholeChapter}>
            生成整章
          </Button>
        </Tooltip>
        {hasBible && (
          <>
            <Tooltip title={noChapterTip ?? '对照设定集与前文，审校本章（设定冲突/衔接/润色）'}>
              <Button size="small" disabled={checking} onClick={() => void f.runReview()}>
                AI 审校
              </Button>
            </Tooltip>
            <Tooltip title={noChapterTip ?? '自动冲突检测：只查正文与设定集的硬冲突（人物外貌/能力/世界观/时间线），定位违反了哪条设定'}>
              <Button size="small" disabled={checking} onClick={() => void f.runCheck()}>
                一致性检查
              </Button>
            </Tooltip>
          </>
        )}
      </div>
      {hasBible && (
        <Tooltip title="开启后：整章 / 一键生成全本完成时，自动跑一致性检查，发现与设定集的硬冲突就自动回炉修订一次（最多 1 轮）。更稳但更慢、更费 token（每章约多 1~2 次 AI 调用）。">
          <label className="ws-ai-switch">
            <Switch size="small" checked={autoRevise} disabled={generating} onChange={setAutoRevise} aria-label="生成后自动校对回炉" />
            <span>{`生成后自动校对回炉${autoRevise ? '（开）' : '（关）'}`}</span>
          </label>
        </Tooltip>
      )}
      <ContextTags projectId={projectId} />
      <PanelOutput shown={shown} failure={failure} thisGenerating={thisGenerating} stopping={runs.stopping} onStop={runs.stop} />
      <div className="ws-ai-footer">
        <div className="ws-ai-buttons">
          <Button type="primary" size="small" disabled={!shown.trim() || generating} onClick={() => void runs.adopt()}>
            {mine && mode === 'chapter' ? '采纳为整章' : '采纳插入'}
          </Button>
          <Button size="small" disabled={generating} onClick={runs.regenerate}>
            重新生成
          </Button>
        </div>
        <Input
          size="small"
          aria-label="补充要求"
          placeholder="补充要求，如：节奏快一点…"
          value={runs.extra}
          onChange={(e) => runs.setExtra(e.target.value)}
          onPressEnter={() => !generating && runs.regenerate()}
          suffix={<SendOutlined role="button" aria-label="发送" onClick={() => !generating && runs.regenerate()} />}
        />
      </div>
      <AiFindings f={f} generating={generating} />
    </aside>
  );
}
