// The AI assistant beside the chapter: four snippet actions, a whole chapter, review and consistency check with
// repair, the model for its calls, the story-bible entries it takes along and the automatic revision switch.
// What streams collects in the shared workspace slot; the writer adopts it into the chapter.
import { SendOutlined } from '@ant-design/icons';
import { Button, Input, Modal, Spin, Switch, Tag, Tooltip } from 'antd';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router-dom';
import { aiApi, bibleApi, chapterApi, errorMessage, providerApi, reportError } from '../../api';
import type { Character, ConflictItem, ReviewItem, Worldbuilding } from '../../api/types';
import { ChatModelSelect } from '../../components/ChatModelSelect';
import { useFrameSelector } from '../../hooks/useFrameSelector';
import { contentCapabilities } from '../../lib/contentCapabilities';
import { message } from '../../lib/feedback';
import { useAiOutputStore } from '../../store/ai';
import { pickProvider, useProviderStore } from '../../store/misc';
import { usePrefsStore } from '../../store/prefs';
import type { EditorSession } from './editorSession';
import { NO_CHAPTER, reviewFindings, reviewLevelColor, selectionHint, type CapturedRange } from './model';
import { useSelectedText } from './useEditorSession';

export const ACTIONS = ['续写', '润色', '扩写', '卡文'] as const;
const BUSY = '有 AI 生成正在进行，请稍候';
const NO_TEXT = '本章还没有正文';

export interface PanelOps {
  insert: (text: string) => void;
  replaceAll: (text: string) => Promise<void>;
  // Answers false when the result went to the end of the chapter instead.
  replaceRange: (range: CapturedRange, text: string) => boolean;
}

interface Props {
  session: EditorSession;
  projectId: number | null;
  chapterId: number | null;
  contentType: string | undefined;
  ops: PanelOps;
}

const ws = () => useAiOutputStore.getState().workspace;

interface Findings<T> {
  open: boolean;
  loading: boolean;
  items: T[];
}

export function AiAssistantPanel({ session, projectId, chapterId, contentType, ops }: Props) {
  const navigate = useNavigate();
  const [action, setAction] = useState<string>('续写');
  const [extra, setExtra] = useState('');
  const [model, setModel] = useState('');
  const [stopping, setStopping] = useState(false);
  const [characters, setCharacters] = useState<Character[]>([]);
  const [entries, setEntries] = useState<Worldbuilding[]>([]);
  const [review, setReview] = useState<Findings<ReviewItem>>({ open: false, loading: false, items: [] });
  const [check, setCheck] = useState<Findings<ConflictItem>>({ open: false, loading: false, items: [] });
  const [snapBusy, setSnapBusy] = useState(false);
  const providers = useProviderStore((s) => s.providers);
  const autoRevise = usePrefsStore((s) => s.autoRevise);
  const setAutoRevise = usePrefsStore((s) => s.setAutoRevise);
  const selected = useSelectedText(session);
  const hasBible = contentCapabilities(contentType).hasStoryBible;

  const generating = useAiOutputStore((s) => s.workspace.generating);
  const revising = useAiOutputStore((s) => s.workspace.revising);
  const slotChapter = useAiOutputStore((s) => s.workspace.chapterId);
  const mode = useAiOutputStore((s) => s.workspace.mode);
  const slotAction = useAiOutputStore((s) => s.workspace.action);
  const [output] = useFrameSelector(useAiOutputStore, (s) => s.workspace.output);
  const slotError = useAiOutputStore((s) => s.workspace.error);
  const mine = slotChapter === chapterId;
  // A failed run's reason stays in the panel until the next run, beside whatever it streamed before failing.
  const failure = mine && !generating ? slotError : '';
  const thisGenerating = mine && generating;
  const shown = mine ? output : '';

  // The panel's lists are asked for a moment after the page's own chapter list, which the page paints first.
  useEffect(() => {
    if (useProviderStore.getState().providers.length > 0) return;
    const t = setTimeout(() => providerApi.list().then((p) => useProviderStore.getState().setProviders(p), () => {}), 0);
    return () => clearTimeout(t);
  }, []);

  useEffect(() => {
    setCharacters([]);
    setEntries([]);
    if (projectId === null) return;
    let live = true;
    const t = setTimeout(() => {
      bibleApi.listCharacters(projectId).then((l) => live && setCharacters(l), () => {});
      bibleApi.listWorldbuilding(projectId).then((l) => live && setEntries(l), () => {});
    }, 0);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [projectId]);

  useEffect(() => {
    if (!thisGenerating) setStopping(false);
  }, [thisGenerating]);

  const out = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = out.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [shown]);

  const fail = (e: unknown) => {
    useAiOutputStore.getState().failWorkspace(errorMessage(e));
    reportError(e, { navigate: (to, o) => void navigate(to, o) });
  };

  const takeExtra = () => {
    const t = extra.trim();
    setExtra('');
    return t || undefined;
  };

  const snippet = (act: string) => {
    if (ws().generating) {
      message().warning(BUSY);
      return;
    }
    let content: string;
    let range: CapturedRange | null = null;
    if (act === '润色' || act === '扩写') {
      const sel = session.selection;
      const text = session.text.slice(sel.start, sel.end);
      if (!text.trim()) {
        message().warning(`请先在正文中选中要${act}的文字`);
        return;
      }
      content = text;
      // The selected text goes with its offsets: text typed during the stream may move it.
      range = { start: sel.start, end: sel.end, text };
    } else {
      content = session.text;
    }
    const instruction = takeExtra();
    setAction(act);
    useAiOutputStore.getState().startWorkspace({ mode: 'snippet', action: act, reviseRange: range, chapterId });
    const request: Parameters<typeof aiApi.generate>[0] = { action: act, content };
    if (model) request.model = model;
    if (instruction) request.instruction = instruction;
    if (projectId !== null) request.project_id = projectId;
    if (chapterId !== null) request.chapter_id = chapterId;
    aiApi.generate(request).catch(fail);
  };

  // A whole-chapter run (generation or repair) may start: nothing else generating, a chapter open.
  const chapterRun = (): { projectId: number; chapterId: number } | null => {
    if (ws().generating) {
      message().warning(BUSY);
      return null;
    }
    if (projectId === null || chapterId === null) {
      message().warning(NO_CHAPTER);
      return null;
    }
    return { projectId, chapterId };
  };

  const wholeChapter = () => {
    const ids = chapterRun();
    if (!ids) return;
    const instruction = takeExtra();
    useAiOutputStore.getState().startWorkspace({ mode: 'chapter', action, reviseRange: null, chapterId });
    const request: Parameters<typeof aiApi.generateChapter>[0] = { project_id: ids.projectId, chapter_id: ids.chapterId, auto_revise: autoRevise };
    if (model) request.model = model;
    if (instruction) request.instruction = instruction;
    aiApi.generateChapter(request).catch(fail);
  };

  const regenerate = () => (ws().mode === 'chapter' ? wholeChapter() : snippet(action));

  const stop = () => {
    setStopping(true);
    aiApi.cancelWorkspace().catch((e) => reportError(e));
  };

  const adopt = async () => {
    const slot = ws();
    const text = slot.output.trim();
    if (!text) return;
    if (slot.mode === 'chapter') {
      await ops.replaceAll(text);
      message().success('已写入本章正文（原内容已替换）');
    } else {
      const range = slot.reviseRange as CapturedRange | null;
      if ((slot.action === '润色' || slot.action === '扩写') && range) {
        if (ops.replaceRange(range, text)) message().success(`已用${slot.action}结果替换选中文字`);
      } else {
        ops.insert(text);
        message().success('已插入正文');
      }
    }
    useAiOutputStore.getState().clearWorkspace();
  };

  const guard = (): { projectId: number; chapterId: number } | null => {
    if (projectId === null || chapterId === null) {
      message().warning(NO_CHAPTER);
      return null;
    }
    if (!session.text.trim()) {
      message().warning(NO_TEXT);
      return null;
    }
    return { projectId, chapterId };
  };

  // The review and the check: a dialog of findings filled by one call, closed again when the call fails.
  const findings = async <T,>(
    state: Findings<T>,
    set: (f: Findings<T>) => void,
    ask: (request: { project_id: number; chapter_id: number }) => Promise<T[]>,
  ) => {
    if (state.loading) return;
    const ids = guard();
    if (!ids) return;
    set({ open: true, loading: true, items: [] });
    try {
      set({ open: true, loading: false, items: await ask({ project_id: ids.projectId, chapter_id: ids.chapterId }) });
    } catch (e) {
      set({ open: false, loading: false, items: [] });
      reportError(e, { navigate: (to, o) => void navigate(to, o) });
    }
  };
  const runReview = () => findings(review, setReview, aiApi.reviewChapter);
  const runCheck = () => findings(check, setCheck, aiApi.checkConsistency);

  const snapshot = async () => {
    if (chapterId === null) return;
    setSnapBusy(true);
    try {
      await chapterApi.snapshotVersion(chapterId, 'ai_revise');
      message().success('已存为版本，可放心据建议修改（历史版本里可回滚）');
    } catch (e) {
      reportError(e, { navigate: (to, o) => void navigate(to, o) });
    } finally {
      setSnapBusy(false);
    }
  };

  const repair = async (findings: ConflictItem[], from: 'review' | 'check') => {
    const ids = chapterRun();
    if (!ids) return;
    if (findings.length === 0) return;
    if (from === 'review') setReview((r) => ({ ...r, open: false }));
    else setCheck((c) => ({ ...c, open: false }));
    useAiOutputStore.getState().startWorkspace({ mode: 'chapter', action, reviseRange: null, chapterId });
    try {
      const request: Parameters<typeof aiApi.reviseChapter>[0] = { project_id: ids.projectId, chapter_id: ids.chapterId, conflicts: findings };
      if (model) request.model = model;
      const text = await aiApi.reviseChapter(request);
      useAiOutputStore.getState().finishWorkspace(typeof text === 'string' ? text : '');
      message().success('修复稿已生成，请在下方查看，确认后点「采纳为整章」替换正文');
    } catch (e) {
      fail(e);
    }
  };

  const providerModel = pickProvider(providers, 'chat')?.model ?? '';
  const noChapterTip = chapterId === null ? NO_CHAPTER : undefined;
  const tags = useMemo(
    () => [...characters.slice(0, 8).map((c) => ({ key: `c${c.id}`, text: c.name })), ...entries.slice(0, 6).map((e) => ({ key: `w${e.id}`, text: e.term }))],
    [characters, entries],
  );
  const what = mode === 'chapter' ? '整章' : slotAction;

  return (
    <aside className="ws-ai" aria-label="AI 创作助手">
      <div className="ws-ai-title">AI 创作助手</div>
      <div className="ws-ai-actions">
        {ACTIONS.map((a) => (
          <Button key={a} size="small" type={a === action ? 'primary' : 'default'} disabled={generating} onClick={() => snippet(a)}>
            {a}
          </Button>
        ))}
        <Tooltip title="本次 AI 用的模型（可按场景临时切换，如分析用更强模型）">
          <div className="ws-ai-model">
            <ChatModelSelect
              providerModel={providerModel}
              value={model}
              onChange={setModel}
              label="本次 AI 用的模型"
              placeholder="模型"
              emptyText="未配置模型"
              size="small"
            />
          </div>
        </Tooltip>
      </div>
      <div className="ws-ai-hint">{selectionHint(selected)}</div>
      <div className="ws-ai-row">
        <Tooltip title={noChapterTip ?? '基于本章章纲与设定，一键流式生成整章'}>
          <Button size="small" disabled={generating || chapterId === null} onClick={wholeChapter}>
            生成整章
          </Button>
        </Tooltip>
        {hasBible && (
          <>
            <Tooltip title={noChapterTip ?? '对照设定集与前文，审校本章（设定冲突/衔接/润色）'}>
              <Button size="small" disabled={generating || review.loading || check.loading || chapterId === null} onClick={() => void runReview()}>
                AI 审校
              </Button>
            </Tooltip>
            <Tooltip title={noChapterTip ?? '自动冲突检测：只查正文与设定集的硬冲突（人物外貌/能力/世界观/时间线），定位违反了哪条设定'}>
              <Button size="small" disabled={generating || review.loading || check.loading || chapterId === null} onClick={() => void runCheck()}>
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
                <Button type="link" size="small" disabled={stopping} onClick={stop}>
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
      <div className="ws-ai-footer">
        <div className="ws-ai-buttons">
          <Button type="primary" size="small" disabled={!shown.trim() || generating} onClick={() => void adopt()}>
            {mine && mode === 'chapter' ? '采纳为整章' : '采纳插入'}
          </Button>
          <Button size="small" disabled={generating} onClick={regenerate}>
            重新生成
          </Button>
        </div>
        <Input
          size="small"
          aria-label="补充要求"
          placeholder="补充要求，如：节奏快一点…"
          value={extra}
          onChange={(e) => setExtra(e.target.value)}
          onPressEnter={() => !generating && regenerate()}
          suffix={<SendOutlined role="button" aria-label="发送" onClick={() => !generating && regenerate()} />}
        />
      </div>
      <FindingsDialog
        title="AI 审校"
        state={review}
        onClose={() => setReview((r) => ({ ...r, open: false }))}
        loadingText="正在对照设定集与前文审校本章…"
        emptyText="未发现明显问题，本章质量不错 👍"
        countText={`共 ${review.items.length} 条建议（仅供参考，不会自动改动正文）`}
        extra={
          <Button key="snap" loading={snapBusy} onClick={() => void snapshot()}>
            修改前存为版本
          </Button>
        }
        repairDisabled={generating}
        onRepair={() => void repair(reviewFindings(review.items), 'review')}
        renderItem={(item) => {
          const c = reviewLevelColor(item.level);
          return (
            <FindingCard
              badge={<Tag color={c === 'error' ? 'red' : c === 'warning' ? 'orange' : 'cyan'}>{item.level || '建议'}</Tag>}
              item={item}
            />
          );
        }}
      />
      <FindingsDialog
        title="一致性检查（设定冲突）"
        state={check}
        onClose={() => setCheck((c) => ({ ...c, open: false }))}
        loadingText="正在逐条比对正文与设定集（角色 / 世界观 / 时间线）…"
        emptyText="未发现设定冲突，前后一致 👍"
        countText={`共 ${check.items.length} 处冲突（仅提示，不会自动改动正文）`}
        repairDisabled={generating}
        onRepair={() => void repair(check.items, 'check')}
        renderItem={(item) => (
          <FindingCard
            badge={
              <>
                <Tag color="red">{item.category || '冲突'}</Tag>
                {item.setting && <span style={{ color: 'var(--brand)' }}>{item.setting}</span>}
              </>
            }
            item={item}
          />
        )}
      />
    </aside>
  );
}

function FindingCard({ badge, item }: { badge: ReactNode; item: { location: string; issue: string; suggestion: string } }) {
  return (
    <div className="ws-finding">
      {badge}
      {item.location && <div className="ws-muted">{item.location}</div>}
      {item.issue && <div>{item.issue}</div>}
      {item.suggestion && <div>{`建议：${item.suggestion}`}</div>}
    </div>
  );
}

// A dialog of findings: a spinner while they load, a line when there are none, else their count and cards.
function FindingsDialog<T>(props: {
  title: string;
  state: Findings<T>;
  onClose: () => void;
  loadingText: string;
  emptyText: string;
  countText: string;
  extra?: ReactNode;
  repairDisabled: boolean;
  onRepair: () => void;
  renderItem: (item: T) => ReactNode;
}) {
  const { state } = props;
  return (
    <Modal
      open={state.open}
      title={props.title}
      onCancel={props.onClose}
      footer={[
        props.extra,
        <Button key="ok" onClick={props.onClose}>
          知道了
        </Button>,
        <Button key="fix" type="primary" disabled={state.items.length === 0 || props.repairDisabled} onClick={props.onRepair}>
          一键修复
        </Button>,
      ]}
    >
      {state.loading ? (
        <div className="ws-ai-loading">
          <Spin />
          <span>{props.loadingText}</span>
        </div>
      ) : state.items.length === 0 ? (
        <div>{props.emptyText}</div>
      ) : (
        <>
          <div>{props.countText}</div>
          {state.items.map((item, i) => (
            <div key={i}>{props.renderItem(item)}</div>
          ))}
        </>
      )}
    </Modal>
  );
}
