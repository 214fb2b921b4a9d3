// The story setup page: between an accepted novel outline and its chapters. It drafts characters, world-building
// entries and timeline events from the outline, lets the user edit, regenerate, remove and add them, stores them
// in the story bible (or skips that) and creates the chapters from the outline.
import { Button, Empty, Space, Spin, Typography } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from '../../lib/router';
import { aiApi, bibleApi, chapterApi, reportError } from '../../api';
import type { CharacterSeed, SettingDraft, SettingGenRequest, TimelineSeed, WorldSeed } from '../../api/types';
import { PageHeader } from '../../components/PageHeader';
import { EntryCard } from './EntryCard';
import { EntryEditor, type EditorTarget } from './EntryEditor';
import {
  emptyDraft,
  entriesOf,
  entryCount,
  markStored,
  newEntry,
  normalizeDraft,
  putEntry,
  regeneratedCharacter,
  removeEntry,
  suggestionPremise,
  unstoredDraft,
  type Entry,
  type EntryKind,
} from './setupDraft';
import { message } from '../../lib/feedback';
import { useBackgroundRunStore } from '../../store/backgroundRun';
import { useHandoffStore, type PendingSetup } from '../../store/handoff';
import { useChapterStore, useProjectStore } from '../../store/project';

const RUN_KEY = 'setup:suggest';
const SECTIONS: { kind: EntryKind; title: string }[] = [
  { kind: 'character', title: '角色' },
  { kind: 'world', title: '世界观' },
  { kind: 'timeline', title: '时间线 / 大事记' },
];

export function StorySetupView() {
  const navigate = useNavigate();
  const project = useProjectStore((s) => s.currentProject);
  // The hand-over is this visit's own; the slot is emptied at once, so the next visit without a new one shows
  // the empty notice.
  const [handover] = useState<PendingSetup | null>(() => useHandoffStore.getState().pendingSetup);
  useEffect(() => {
    if (useHandoffStore.getState().pendingSetup) useHandoffStore.getState().setPendingSetup(null);
  }, []);

  const [draft, setDraft] = useState<SettingDraft | null>(null);
  const [regenKey, setRegenKey] = useState<string | null>(null);
  const [finishing, setFinishing] = useState<'save' | 'skip' | null>(null);
  const [editor, setEditor] = useState<EditorTarget | null>(null);
  // Entries already written to the story bible by this visit.
  const stored = useRef(new WeakSet<object>());
  const suggesting = useBackgroundRunStore((s) => !!s.running[RUN_KEY]);
  const result = useBackgroundRunStore((s) => s.results[RUN_KEY]);
  const busy = regenKey !== null || finishing !== null;

  const suggest = () => {
    if (!handover) return;
    const request: SettingGenRequest = {
      premise: suggestionPremise(handover.premise, handover.outlineText),
    };
    if (project) request.project_id = project.id;
    if (handover.genre) request.genre = handover.genre;
    useBackgroundRunStore.getState().run(RUN_KEY, () => aiApi.suggestSettings(request));
  };

  const started = useRef(false);
  useEffect(() => {
    if (handover && !started.current) {
      started.current = true;
      suggest();
    }
  });

  // The run outlives the page: its answer goes to whichever visit is mounted when it comes in.
  useEffect(() => {
    if (!result) return;
    useBackgroundRunStore.getState().clear(RUN_KEY);
    if (result.ok) setDraft(normalizeDraft(result.value as SettingDraft));
    else reportError(result.error);
  }, [result]);

  const regenerate = async (kind: EntryKind, index: number) => {
    if (!draft) return;
    const entry = entriesOf(draft, kind)[index];
    const project_id = project?.id;
    const key = `${kind}-${index}`;
    let answer: Promise<Entry>;
    if (kind === 'character') {
      const c = entry as CharacterSeed;
      if (!c.name.trim()) {
        message().warning('先给角色起个名，再让 AI 重生');
        return;
      }
      answer = aiApi
        .generateCharacter({ project_id, name: c.name, ...(c.one_liner.trim() ? { hint: c.one_liner } : {}) })
        .then((a) => regeneratedCharacter(c, a));
    } else if (kind === 'world') {
      const w = entry as WorldSeed;
      if (!w.term.trim()) {
        message().warning('先填词条名，再让 AI 重生');
        return;
      }
      answer = aiApi.generateWorldbuilding({
        project_id,
        term: w.term,
        ...(w.description.trim() ? { hint: w.description } : {}),
      });
    } else {
      const t = entry as TimelineSeed;
      answer = aiApi.generateTimelineEvent({
        project_id,
        ...(t.time_label.trim() ? { label: t.time_label } : {}),
        ...(t.event.trim() ? { hint: t.event } : {}),
      });
    }
    setRegenKey(key);
    try {
      const next = await answer;
      setDraft((d) => (d ? putEntry(d, kind, index, next) : d));
    } catch (e) {
      reportError(e);
    } finally {
      setRegenKey(null);
    }
  };

  const openNew = (kind: EntryKind) => {
    if (!draft) setDraft(emptyDraft());
    setEditor({ kind, index: -1, isNew: true, initial: newEntry(kind) });
  };

  const finish = async (mode: 'save' | 'skip') => {
    if (!handover) return;
    if (!project) {
      message().warning('请先在书架选择或新建作品');
      navigate('/library');
      return;
    }
    setFinishing(mode);
    try {
      if (mode === 'save' && draft) {
        // Entries stored by an earlier press whose chapters then failed are not stored twice.
        const pending = unstoredDraft(draft, stored.current);
        if (entryCount(pending) > 0) {
          const r = await bibleApi.createBibleFromDraft(project.id, pending);
          markStored(pending, stored.current);
          message().success(`已存入设定集：角色 ${r.characters} · 世界观 ${r.worldbuilding} · 时间线 ${r.timeline}`);
        }
      }
      const n = await chapterApi.createFromOutline(project.id, handover.outlineText);
      useChapterStore.getState().clear();
      message().success(`已生成 ${n} 个章节骨架`);
      navigate('/workspace');
    } catch (e) {
      reportError(e);
    } finally {
      setFinishing(null);
    }
  };

  if (!handover) {
    return (
      <div style={{ padding: 48 }}>
        <Empty description="请从大纲页「采纳大纲」进入设定集步骤">
          <Button type="primary" onClick={() => navigate('/outline')}>
            去大纲页
          </Button>
        </Empty>
      </div>
    );
  }

  const count = entryCount(draft);
  let body;
  if (suggesting && !draft) {
    body = (
      <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 12, marginTop: 64 }}>
        <Spin />
        <Typography.Text type="secondary">正在基于大纲产出角色 / 世界观 / 时间线…</Typography.Text>
      </div>
    );
  } else if (draft && count > 0) {
    body = SECTIONS.map(({ kind, title }) => {
      const entries = entriesOf(draft, kind);
      return (
        <section key={kind} data-section={kind} style={{ marginBottom: 20 }}>
          <Space style={{ marginBottom: 8 }}>
            <Typography.Title level={5} style={{ margin: 0 }}>
              {title}
            </Typography.Title>
            <Typography.Text type="secondary">{entries.length}</Typography.Text>
            <Button size="small" disabled={busy} onClick={() => openNew(kind)}>
              手动添加
            </Button>
          </Space>
          <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(260px, 1fr))', gap: 10 }}>
            {entries.map((e, i) => (
              <EntryCard
                key={i}
                kind={kind}
                entry={e}
                index={i}
                busy={busy}
                regenerating={regenKey === `${kind}-${i}`}
                onEdit={() => setEditor({ kind, index: i, isNew: false, initial: e })}
                onRegenerate={() => void regenerate(kind, i)}
                onRemove={() => setDraft((d) => (d ? removeEntry(d, kind, i) : d))}
              />
            ))}
          </div>
        </section>
      );
    });
  } else {
    body = (
      <Empty style={{ marginTop: 48 }} description="暂无设定草稿">
        <Space>
          <Button disabled={busy || suggesting} onClick={suggest}>
            重新生成
          </Button>
          <Button disabled={busy} onClick={() => openNew('character')}>
            手动添加角色
          </Button>
        </Space>
      </Empty>
    );
  }

  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100%', minHeight: 0 }}>
      <PageHeader
        title={`设定集 · ${project?.title || '未选作品'}`}
        line="生成章节前，先确认设定：每条可「编辑 / AI 重生 / 删除」，也可手动添加；满意后再建章节"
      >
        <Button loading={suggesting} disabled={busy} onClick={suggest} style={{ marginLeft: 'auto' }}>
          全部重新生成
        </Button>
      </PageHeader>
      <div style={{ flex: 1, overflowY: 'auto', minHeight: 0, padding: '4px 24px' }}>{body}</div>
      <div
        style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, padding: '12px 24px', borderTop: '1px solid var(--border-soft)' }}
      >
        <Button disabled={busy} loading={finishing === 'skip'} onClick={() => void finish('skip')}>
          跳过设定，直接生成章节
        </Button>
        <Button
          type="primary"
          disabled={busy || suggesting || count === 0}
          loading={finishing === 'save'}
          onClick={() => void finish('save')}
        >
          存入设定集 → 生成章节
        </Button>
      </div>
      <EntryEditor
        target={editor}
        onClose={() => setEditor(null)}
        onSave={(target, entry) => {
          setDraft((d) => putEntry(d ?? emptyDraft(), target.kind, target.index, entry));
          setEditor(null);
        }}
      />
    </div>
  );
}
