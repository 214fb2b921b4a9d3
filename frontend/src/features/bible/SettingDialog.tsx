// "AI 生成设定": drafts characters, world-building entries and timeline events from a premise or from the
// chapters already written; the rows the user keeps are added to the story bible.
import { CloseOutlined } from '@ant-design/icons';
import { Button, Checkbox, Input, Modal, Segmented, Tag, Tooltip } from 'antd';
import { useEffect, useState } from 'react';
import { aiApi, bibleApi, chapterApi, reportError } from '../../api';
import type { Project, SettingDraft } from '../../api/types';
import { useDiscardGuard } from '../../lib/discardGuard';
import { message } from '../../lib/feedback';
import { normalizeDraft, removeEntry, type EntryKind } from '../../lib/settingDraft';
import { SETTING_KINDS, draftLine, writtenText, type SettingKind } from './model';

type Mode = 'idea' | 'extract';

interface Props {
  open: boolean;
  project: Project;
  onClose: () => void;
  onSaved: () => void;
}

function RemoveButton({ onClick }: { onClick: () => void }) {
  return (
    <Tooltip title="不要这个，移除">
      <Button size="small" type="text" aria-label="不要这个，移除" icon={<CloseOutlined />} onClick={onClick} />
    </Tooltip>
  );
}

export function SettingDialog({ open, project, onClose, onSaved }: Props) {
  const [mode, setMode] = useState<Mode>('idea');
  const [premise, setPremise] = useState('');
  // The kinds chosen stay between openings.
  const [kinds, setKinds] = useState<SettingKind[]>(['character', 'worldbuilding', 'timeline']);
  const [draft, setDraft] = useState<SettingDraft | null>(null);
  const [busy, setBusy] = useState<null | 'generate' | 'save'>(null);
  // A typed premise and a draft not yet stored are asked about before the dialog closes.
  const guard = useDiscardGuard(() => ({ premise, draft }));
  const cancel = () => guard.requestClose(onClose);

  useEffect(() => {
    if (!open) return;
    setMode('idea');
    setPremise(project.summary ?? '');
    setDraft(null);
    guard.mark({ premise: project.summary ?? '', draft: null });
  }, [open]);

  const generate = async () => {
    if (kinds.length === 0) {
      message().warning('请至少勾选一个生成类别（角色 / 世界观 / 时间线）');
      return;
    }
    const p = premise.trim();
    if (mode === 'idea' && !p) {
      message().warning('请先填写一句话设定 / 创作灵感');
      return;
    }
    setBusy('generate');
    try {
      let answer: SettingDraft;
      if (mode === 'extract') {
        const text = writtenText(await chapterApi.list(project.id));
        if (!text.trim()) {
          message().warning('当前作品还没有正文，无法提取；可改用「凭灵感生成」');
          return;
        }
        answer = await aiApi.extractSettings({ project_id: project.id, text, kinds });
      } else {
        const genre = (project.genre ?? '').trim();
        answer = await aiApi.suggestSettings({ project_id: project.id, premise: p, ...(genre ? { genre } : {}), kinds });
      }
      setDraft(normalizeDraft(answer));
    } catch (e) {
      reportError(e);
    } finally {
      setBusy(null);
    }
  };

  const save = async () => {
    if (!draft) return;
    setBusy('save');
    try {
      const r = await bibleApi.createBibleFromDraft(project.id, draft);
      message().success(`已追加存入：角色 ${r.characters} · 世界观 ${r.worldbuilding} · 时间线 ${r.timeline}（新增，不覆盖已有）`);
      onClose();
      onSaved();
    } catch (e) {
      reportError(e);
    } finally {
      setBusy(null);
    }
  };

  const remove = (kind: EntryKind, index: number) => setDraft((d) => (d ? removeEntry(d, kind, index) : d));
  const generateLabel = draft ? '重新生成' : mode === 'extract' ? '从章节提取' : '生成';

  return (
    <Modal
      open={open}
      title="AI 生成设定"
      width={720}
      mask={{ closable: false }}
      onCancel={cancel}
      footer={[
        <Button key="cancel" onClick={cancel}>
          取消
        </Button>,
        draft && (
          <Button key="save" type="primary" loading={busy === 'save'} disabled={busy === 'generate'} onClick={() => void save()}>
            存入设定集
          </Button>
        ),
      ]}
    >
      <div className="bible-setting">
        <Segmented<Mode>
          value={mode}
          options={[
            { value: 'idea', label: '凭灵感生成' },
            { value: 'extract', label: '从已写章节提取' },
          ]}
          onChange={(m) => {
            setMode(m);
            setDraft(null);
          }}
        />
        <div className="bible-setting-kinds">
          <span>生成类别：</span>
          <Checkbox.Group<SettingKind> options={SETTING_KINDS} value={kinds} onChange={(v) => setKinds(v)} />
        </div>
        {mode === 'idea' ? (
          <label className="bible-setting-premise">
            <div>一句话设定 / 创作灵感（基于它 + 作品题材生成主要角色与世界观，并避开已有设定重复）</div>
            <Input.TextArea
              aria-label="一句话设定 / 创作灵感"
              maxLength={1000}
              showCount
              autoSize={{ minRows: 3, maxRows: 8 }}
              placeholder="例：一个持断剑的少年，在引魂人横行的乱世里追查师父之死，最终叩问长生真相。"
              value={premise}
              onChange={(e) => setPremise(e.target.value)}
            />
          </label>
        ) : (
          <div className="bible-setting-explain">
            将读取当前作品<b>已写章节的正文</b>，由 AI 结合作品题材 提炼其中出现的角色与世界观，并避开已收录的设定（适合已经写了若干章、想把设定固化进设定集）。正文较长时自动节选。
          </div>
        )}
        <Button type="primary" loading={busy === 'generate'} disabled={busy === 'save'} onClick={() => void generate()}>
          {generateLabel}
        </Button>
        {draft && (
          <div className="bible-draft">
            <div className="bible-draft-line">{draftLine(draft)}</div>
            {draft.characters.length > 0 && (
              <section data-draft="character">
                <h4>角色</h4>
                {draft.characters.map((c, i) => (
                  <div key={i} className="bible-draft-row">
                    <b>{c.name}</b>
                    {c.role && <Tag color="blue">{c.role}</Tag>}
                    <span>{c.one_liner}</span>
                    {(c.traits ?? []).map((t, j) => (
                      <Tag key={j}>{t}</Tag>
                    ))}
                    <RemoveButton onClick={() => remove('character', i)} />
                  </div>
                ))}
              </section>
            )}
            {draft.worldbuilding.length > 0 && (
              <section data-draft="worldbuilding">
                <h4>世界观</h4>
                {draft.worldbuilding.map((w, i) => (
                  <div key={i} className="bible-draft-row">
                    {w.category && <Tag color="geekblue">{w.category}</Tag>}
                    <b>{w.term}</b>
                    <span>{w.description}</span>
                    <RemoveButton onClick={() => remove('world', i)} />
                  </div>
                ))}
              </section>
            )}
            {draft.timeline.length > 0 && (
              <section data-draft="timeline">
                <h4>时间线</h4>
                {draft.timeline.map((t, i) => (
                  <div key={i} className="bible-draft-row">
                    {t.time_label && <Tag>{t.time_label}</Tag>}
                    <span>{t.event}</span>
                    <RemoveButton onClick={() => remove('timeline', i)} />
                  </div>
                ))}
              </section>
            )}
          </div>
        )}
      </div>
    </Modal>
  );
}
