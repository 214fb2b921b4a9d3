// "批量导入成品": many finished works at once, one per Markdown/text file or one per folder, previewed unit by unit
// (title and genre editable), imported together, and optionally given an AI-drafted story bible afterwards.
import { Alert, Button, Card, Checkbox, Collapse, Input, Radio, Select, Table, Tag } from 'antd';
import { useRef, useState } from 'react';
import { dialogApi, ioApi, reportError } from '../../api';
import type { BatchImportResult, ImportMode } from '../../api/types';
import { message } from '../../lib/feedback';
import { chosenPaths } from '../../lib/paths';
import { buildBibleFromText } from './aiBible';
import {
  BATCH_MODES,
  BATCH_RULES,
  batchOutcome,
  createdLine,
  editable,
  emptyPreviewWarning,
  FRONT_MATTER_SAMPLE,
  importable,
  importItems,
  metaTags,
  needingBible,
  type EditedUnit,
} from './batchModel';
import { customFor } from './model';

export function BatchImportCard({ onImported }: { onImported: () => void }) {
  const [mode, setMode] = useState<ImportMode>('file');
  const [rule, setRule] = useState('markdown');
  const [custom, setCustom] = useState('');
  const [paths, setPaths] = useState<string[]>([]);
  const [units, setUnits] = useState<EditedUnit[]>([]);
  const [previewing, setPreviewing] = useState(false);
  const [importing, setImporting] = useState(false);
  const [aiFill, setAiFill] = useState(false);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [result, setResult] = useState<BatchImportResult | null>(null);

  // The rule and pattern of the preview on screen: the import goes by them, and waits while the ones chosen
  // differ (a pattern typed without Enter). Only the newest preview's answer is shown.
  const [shown, setShown] = useState<{ rule: string; custom: string | undefined } | null>(null);
  const previews = useRef(0);

  const preview = async (chosen: string[], withRule: string, pattern: string) => {
    const mine = ++previews.current;
    const sent = customFor(withRule, pattern);
    setPreviewing(true);
    setResult(null);
    try {
      const found = await ioApi.batchImportPreview(chosen, mode, withRule, sent);
      if (mine !== previews.current) return;
      setUnits(editable(found));
      setShown({ rule: withRule, custom: sent });
      if (found.length === 0) message().warning(emptyPreviewWarning(mode));
    } catch (e) {
      if (mine !== previews.current) return;
      reportError(e);
      setUnits([]);
      setShown(null);
    } finally {
      if (mine === previews.current) setPreviewing(false);
    }
  };

  const changeMode = (next: ImportMode) => {
    setMode(next);
    ++previews.current;
    setPreviewing(false);
    setPaths([]);
    setUnits([]);
    setShown(null);
    setResult(null);
  };

  const changeRule = (next: string) => {
    setRule(next);
    if (next !== 'regex' && paths.length) void preview(paths, next, custom);
  };

  const pick = async () => {
    try {
      const chosen = chosenPaths(
        await dialogApi.open(
          mode === 'file'
            ? { multiple: true, filters: [{ name: '成品 Markdown', extensions: ['md', 'markdown', 'txt'] }] }
            : { multiple: true, directory: true },
        ),
      );
      if (!chosen.length) return;
      setPaths(chosen);
      await preview(chosen, rule, custom);
    } catch (e) {
      reportError(e);
    }
  };

  const edit = (source: string, field: 'title' | 'genre', value: string) =>
    setUnits((all) => all.map((u) => (u.source === source ? { ...u, [field]: value } : u)));

  const current = !!shown && shown.rule === rule && shown.custom === customFor(rule, custom);

  const runImport = async () => {
    if (!shown || !current) return;
    const items = importItems(units);
    if (!items.length) {
      message().warning('没有可导入的作品（每部需至少切出 1 章）');
      return;
    }
    setImporting(true);
    setResult(null);
    try {
      const done = await ioApi.batchImport({ mode, rule: shown.rule, custom_regex: shown.custom ?? null, items });
      let filled = 0;
      if (aiFill && done.created.length) {
        const bare = needingBible(done.created);
        filled = bare.length;
        for (let i = 0; i < bare.length; i++) {
          setProgress({ done: i + 1, total: bare.length });
          try {
            await buildBibleFromText(bare[i].project_id);
          } catch {
            // A work the AI could not read keeps its import; the others go on.
          }
        }
      }
      setResult(done);
      const outcome = batchOutcome(done, filled);
      if (outcome.ok) message().success(outcome.text);
      else message().warning(outcome.text);
      onImported();
    } catch (e) {
      reportError(e);
    } finally {
      setProgress(null);
      setImporting(false);
    }
  };

  const count = importable(units).length;

  return (
    <Card className="io-card batch-card" title="批量导入成品">
      <Alert
        type="info"
        showIcon
        title="在 md 头部写 YAML front-matter，作品名 / 介绍 / 角色 / 世界观 / 时间线随成品一起导入（不写也能导，只切章节）"
        description={
          <Collapse
            ghost
            size="small"
            items={[
              {
                key: 'sample',
                label: '查看 front-matter 模板',
                children: <pre className="front-matter-sample selectable">{FRONT_MATTER_SAMPLE.join('\n')}</pre>,
              },
            ]}
          />
        }
      />
      <div className="batch-controls">
        <Radio.Group
          optionType="button"
          value={mode}
          onChange={(e) => changeMode(e.target.value as ImportMode)}
          options={BATCH_MODES}
        />
        {mode === 'file' && <Select value={rule} onChange={changeRule} options={BATCH_RULES} style={{ width: 230 }} />}
        {mode === 'file' && rule === 'regex' && (
          <Input
            value={custom}
            onChange={(e) => setCustom(e.target.value)}
            onPressEnter={() => paths.length && void preview(paths, 'regex', custom)}
            placeholder="自定义标题正则，回车预览"
            style={{ width: 240 }}
          />
        )}
        <Button onClick={pick} loading={previewing}>
          {mode === 'file' ? '选择 md 文件（可多选）' : '选择作品文件夹'}
        </Button>
      </div>
      {units.length > 0 && (
        <Table<EditedUnit>
          className="batch-table"
          size="small"
          rowKey="source"
          pagination={false}
          scroll={{ y: 360 }}
          dataSource={units}
          expandable={{
            rowExpandable: (u) => u.chapters.length > 0 || !!u.meta,
            expandedRowRender: (u) => <UnitDetails unit={u} />,
          }}
          columns={[
            {
              title: '作品名',
              key: 'title',
              render: (_, u) => (
                <Input size="small" value={u.title} placeholder="作品名" onChange={(e) => edit(u.source, 'title', e.target.value)} />
              ),
            },
            {
              title: '题材',
              key: 'genre',
              width: 120,
              render: (_, u) => (
                <Input size="small" value={u.genre} placeholder="—" onChange={(e) => edit(u.source, 'genre', e.target.value)} />
              ),
            },
            { title: '章节', key: 'chapters', width: 70, render: (_, u) => u.chapters.length },
            {
              title: '元数据',
              key: 'meta',
              width: 170,
              render: (_, u) => {
                const tags = metaTags(u);
                if (!tags.frontMatter) return <Tag>无</Tag>;
                return (
                  <>
                    <Tag color="blue">front-matter</Tag>
                    {tags.seeds && <span className="batch-seeds">{tags.seeds}</span>}
                  </>
                );
              },
            },
            {
              title: '状态',
              key: 'state',
              width: 200,
              render: (_, u) => (u.warning ? <Tag color="warning">{u.warning}</Tag> : '就绪'),
            },
          ]}
        />
      )}
      {units.length > 0 && (
        <div className="batch-actions">
          <Checkbox checked={aiFill} onChange={(e) => setAiFill(e.target.checked)}>
            未带设定的作品，导入后用 AI 补角色 / 世界观
          </Checkbox>
          {!current && !previewing && <span className="split-stale">切分规则已改动，按回车预览后再导入</span>}
          <Button type="primary" loading={importing} disabled={!current || previewing} onClick={runImport}>
            {progress ? `AI 补设定 ${progress.done}/${progress.total}…` : `导入 ${count} 部作品`}
          </Button>
        </div>
      )}
      {result && <BatchResult result={result} />}
    </Card>
  );
}

function UnitDetails({ unit }: { unit: EditedUnit }) {
  const meta = unit.meta;
  return (
    <div className="batch-details">
      <div>
        章节（{unit.chapters.length}）：{unit.chapters.map((c) => c.title).join(' / ') || '—'}
      </div>
      {meta && meta.characters.length > 0 && <div>角色：{meta.characters.map((c) => c.name).join('、')}</div>}
      {meta && meta.worldbuilding.length > 0 && <div>世界观：{meta.worldbuilding.map((w) => w.term).join('、')}</div>}
      {meta && meta.timeline.length > 0 && <div>时间线：{meta.timeline.map((t) => t.event).join('、')}</div>}
    </div>
  );
}

function BatchResult({ result }: { result: BatchImportResult }) {
  return (
    <div className="batch-result">
      <div className="batch-result-head">
        成功 {result.created.length} 部 · 失败 {result.failed.length} 部
      </div>
      {result.created.map((c) => (
        <div key={c.project_id} className="batch-created">
          {createdLine(c)}
        </div>
      ))}
      {result.failed.map((f) => (
        <div key={f.source} className="batch-failed">
          <Tag color="error">失败</Tag>
          {f.title || f.source}：{f.error}
        </div>
      ))}
    </div>
  );
}
