// The writing page's dialogs: a chapter's title and volume, the work's writing style, and the whole-book job.
import { AutoComplete, Button, Checkbox, Form, Input, Modal, Spin, Typography } from 'antd';
import { chapterHeads, reportError } from '../../api';
import { useEffect, useMemo, useState } from 'react';
import type { ChapterHead, Project } from '../../api/types';
import { volumeSuggestions } from './model';

export interface ChapterDialogState {
  // The chapter being edited, or none for a new one.
  chapter: ChapterHead | null;
  title: string;
  volume: string;
  // A new chapter goes right below this one ("在下方新建").
  after?: number;
}

interface ChapterDialogProps {
  state: ChapterDialogState | null;
  chapters: ChapterHead[];
  onChange: (s: ChapterDialogState) => void;
  onOk: () => Promise<void>;
  onCancel: () => void;
}

export function ChapterDialog({ state, chapters, onChange, onOk, onCancel }: ChapterDialogProps) {
  const [busy, setBusy] = useState(false);
  const options = useMemo(
    () => (state ? volumeSuggestions(chapters, state.volume).map((v) => ({ value: v })) : []),
    [chapters, state],
  );
  if (!state) return null;
  const ok = async () => {
    setBusy(true);
    try {
      await onOk();
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal
      open
      title={state.chapter ? '章节设置' : '新建章节'}
      okText={state.chapter ? '保存' : '创建'}
      cancelText="取消"
      maskClosable={false}
      confirmLoading={busy}
      onOk={() => void ok()}
      onCancel={onCancel}
      destroyOnHidden
    >
      <Form layout="vertical">
        <Form.Item label="章节标题">
          <Input
            autoFocus
            aria-label="章节标题"
            value={state.title}
            onChange={(e) => onChange({ ...state, title: e.target.value })}
            onPressEnter={() => void ok()}
          />
        </Form.Item>
        <Form.Item label="所属卷 / 部（可空=未分卷；输入新名即新建一卷）">
          <AutoComplete
            aria-label="所属卷 / 部"
            value={state.volume}
            options={options}
            placeholder="如 第一部 / 第一卷·微末少年"
            onChange={(v: string) => onChange({ ...state, volume: v ?? '' })}
          />
        </Form.Item>
      </Form>
    </Modal>
  );
}

export interface StyleValues {
  prompt: string;
  sample: string;
  asDefault: boolean;
}

interface StyleDialogProps {
  project: Project | null;
  open: boolean;
  onSave: (v: StyleValues) => Promise<boolean>;
  onClose: () => void;
}

export function StyleDialog({ project, open, onSave, onClose }: StyleDialogProps) {
  const [values, setValues] = useState<StyleValues>({ prompt: '', sample: '', asDefault: false });
  const [saving, setSaving] = useState(false);
  // Built anew at each opening from the work's own style.
  useEffect(() => {
    if (open) setValues({ prompt: project?.style_prompt ?? '', sample: project?.style_sample ?? '', asDefault: false });
  }, [open]);
  const save = async () => {
    setSaving(true);
    try {
      if (await onSave(values)) onClose();
    } finally {
      setSaving(false);
    }
  };
  return (
    <Modal
      open={open}
      title="作品写作风格"
      okText="保存"
      cancelText="取消"
      maskClosable={false}
      confirmLoading={saving}
      onOk={() => void save()}
      onCancel={onClose}
      destroyOnHidden
      width={620}
    >
      <Form layout="vertical">
        <Form.Item
          label="风格描述"
          extra="用自然语言描述本作品的文风基调，写作时（续写/整章/大纲）会自动追加到 AI 提示词，全篇保持统一。留空则不限。"
        >
          <Input.TextArea
            aria-label="风格描述"
            rows={4}
            maxLength={500}
            showCount
            placeholder="如：轻松幽默 / 第一人称 / 短句多、节奏快 / 网感强、多内心独白"
            value={values.prompt}
            onChange={(e) => setValues({ ...values, prompt: e.target.value })}
          />
        </Form.Item>
        <Form.Item
          label="文风样本（可选，效果更好）"
          extra="贴一段你自己写的文字（或你想模仿的范文），AI 会照着它的句式节奏、用词习惯和叙述语气来写， 只学文风、不会照搬内容。比上面的形容词描述有效得多 —— 建议贴 300 字以上，超过 1500 字的部分不会被使用。"
        >
          <Input.TextArea
            aria-label="文风样本"
            rows={8}
            maxLength={3000}
            showCount
            placeholder="贴一段范文，例如你已经写好的某一章开头……"
            value={values.sample}
            onChange={(e) => setValues({ ...values, sample: e.target.value })}
          />
        </Form.Item>
        <Checkbox checked={values.asDefault} onChange={(e) => setValues({ ...values, asDefault: e.target.checked })}>
          同时设为新作品的默认文风
        </Checkbox>
        <Typography.Paragraph type="secondary" style={{ fontSize: 12, marginTop: 6 }}>
          勾选后，以后新建作品会自动带上这套风格描述与文风样本（仍可在各作品内单独修改）。 想清除默认：清空上面两栏后勾选并保存。
        </Typography.Paragraph>
      </Form>
    </Modal>
  );
}

interface WholeBookProps {
  open: boolean;
  autoRevise: boolean;
  onStart: (skipFailed: boolean, autoRevise: boolean) => void;
  onClose: () => void;
}

export function WholeBookDialog({ open, autoRevise, onStart, onClose }: WholeBookProps) {
  const [skip, setSkip] = useState(false);
  const [revise, setRevise] = useState(autoRevise);
  useEffect(() => {
    if (!open) return;
    setSkip(false);
    setRevise(autoRevise);
  }, [open]);
  return (
    <Modal
      open={open}
      title="一键生成全本"
      okText="开始生成"
      cancelText="取消"
      onOk={() => {
        onClose();
        onStart(skip, revise);
      }}
      onCancel={onClose}
      destroyOnHidden
    >
      <Typography.Paragraph>
        将为所有「有章纲、正文为空」的章节逐章生成正文（已写好的章不动）。逐章调用 AI、按章数计费、整本耗时较长；生成期间可随时点「停止」。失败 / 中断的章再次点此会自动从断点续写。
      </Typography.Paragraph>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
        <Checkbox checked={skip} onChange={(e) => setSkip(e.target.checked)}>
          某章失败时跳过该章继续（默认失败即停；跳过会让后续章缺失该章上下文，连贯性可能下降）
        </Checkbox>
        <Checkbox checked={revise} onChange={(e) => setRevise(e.target.checked)}>
          生成后自动校对回炉（每章检出与设定集的硬冲突就自动修订一次，更稳但更慢、更费 token）
        </Checkbox>
      </div>
    </Modal>
  );
}

// The work's deleted chapters (the delete only marks them), each restorable into its volume and place.
export function DeletedChaptersDialog({ projectId, open, onRestore, onClose }: {
  projectId: number;
  open: boolean;
  onRestore: (c: ChapterHead) => Promise<boolean>;
  onClose: () => void;
}) {
  const [list, setList] = useState<ChapterHead[] | null>(null);
  const [busy, setBusy] = useState<number | null>(null);
  useEffect(() => {
    if (!open) return;
    let live = true;
    setList(null);
    chapterHeads(projectId, true).then(
      (l) => live && setList(l),
      (e) => {
        if (live) setList([]);
        reportError(e);
      },
    );
    return () => {
      live = false;
    };
  }, [open, projectId]);
  const restore = async (c: ChapterHead) => {
    setBusy(c.id);
    try {
      if (await onRestore(c)) setList((l) => (l ? l.filter((x) => x.id !== c.id) : l));
    } finally {
      setBusy(null);
    }
  };
  return (
    <Modal title="已删除的章节" open={open} onCancel={onClose} footer={null} destroyOnHidden>
      {list === null ? (
        <Spin style={{ display: 'block', margin: '24px auto' }} />
      ) : list.length === 0 ? (
        <Typography.Text type="secondary">没有已删除的章节</Typography.Text>
      ) : (
        <div className="ws-deleted-list">
          {list.map((c) => (
            <div className="ws-deleted-row" key={c.id} data-chapter-id={c.id}>
              <span className="ws-deleted-title">{`${c.volume ? `${c.volume} · ` : ''}${c.title || '未命名章节'}`}</span>
              <Typography.Text type="secondary">{`${c.word_count} 字`}</Typography.Text>
              <Button size="small" loading={busy === c.id} onClick={() => void restore(c)}>
                恢复
              </Button>
            </div>
          ))}
        </div>
      )}
    </Modal>
  );
}
