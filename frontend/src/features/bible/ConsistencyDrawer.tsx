// "一致性体检": written chapters reviewed against the current story bible, one chapter at a time. A run goes on
// when the drawer is closed, and its end still reaches the page.
import { Alert, Button, Checkbox, Drawer, Empty, Progress, Tag } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { aiApi, chapterApi, errorMessage, reportError } from '../../api';
import type { Chapter } from '../../api/types';
import { message } from '../../lib/feedback';
import { chapterCheckLabel, checkSummary, eligibleChapters, keptItems, percent, type CheckRun, type Finding } from './model';

interface Props {
  open: boolean;
  projectId: number;
  onClose: () => void;
  // A run has ended having checked at least one chapter (the page's changed-settings banner goes). A run in which
  // no chapter could be checked leaves the banner: nothing was checked against the changed settings.
  onRunEnd: () => void;
}

const LEVEL_COLOR: Record<string, string> = { 冲突: 'red', 衔接: 'orange' };

export function ConsistencyDrawer({ open, projectId, onClose, onRunEnd }: Props) {
  const [chapters, setChapters] = useState<Chapter[]>([]);
  // In the order they were chosen.
  const [selected, setSelected] = useState<number[]>([]);
  const [progress, setProgress] = useState({ done: 0, total: 0 });
  const [running, setRunning] = useState(false);
  // The last finished run; none while running or before the first.
  const [outcome, setOutcome] = useState<CheckRun | null>(null);
  const [findings, setFindings] = useState<Finding[]>([]);
  const runEnd = useRef(onRunEnd);
  runEnd.current = onRunEnd;

  useEffect(() => {
    if (!open) return;
    let live = true;
    chapterApi.list(projectId).then(
      (list) => {
        if (!live) return;
        const eligible = eligibleChapters(list);
        setChapters(eligible);
        setSelected(eligible.map((c) => c.id));
        setFindings([]);
        setProgress({ done: 0, total: 0 });
        setOutcome(null);
      },
      (e) => live && reportError(e),
    );
    return () => {
      live = false;
    };
  }, [open, projectId]);

  const toggle = (id: number, on: boolean) => setSelected((s) => (on ? [...s.filter((x) => x !== id), id] : s.filter((x) => x !== id)));

  const start = async () => {
    if (selected.length === 0) {
      message().warning('请至少选择一个章节');
      return;
    }
    const picks = selected.map((id) => chapters.find((c) => c.id === id)).filter((c): c is Chapter => !!c);
    setRunning(true);
    setOutcome(null);
    setFindings([]);
    setProgress({ done: 0, total: picks.length });
    const found: Finding[] = [];
    let checked = 0;
    let firstError = '';
    for (let i = 0; i < picks.length; i++) {
      const c = picks[i];
      try {
        const items = keptItems(await aiApi.reviewChapter({ project_id: projectId, chapter_id: c.id }));
        checked += 1;
        if (items.length) found.push({ chapter: { id: c.id, title: c.title }, items });
      } catch (e) {
        // A chapter that cannot be reviewed counts as done and adds nothing; the run's end says so.
        if (!firstError) firstError = errorMessage(e);
      }
      setProgress({ done: i + 1, total: picks.length });
      setFindings([...found]);
    }
    const run: CheckRun = { findings: found, total: picks.length, checked, firstError };
    setRunning(false);
    setOutcome(run);
    if (checked > 0) runEnd.current();
    const summary = checkSummary(run);
    message()[summary.level](summary.text);
  };

  return (
    <Drawer open={open} placement="right" size={560} title="一致性体检（设定 vs 已写正文）" onClose={onClose}>
      <div className="bible-check">
        <p className="bible-check-intro">
          勾选要体检的章节，AI 会对照<b>最新设定集</b>逐章检查冲突与衔接问题（建议性，不会改正文）。逐章调用 AI，章节多时较慢。
        </p>
        {chapters.length === 0 ? (
          <Empty description="还没有已写正文的章节" />
        ) : (
          <>
            <div className="bible-check-controls">
              <Button size="small" disabled={running} onClick={() => setSelected(chapters.map((c) => c.id))}>
                全选
              </Button>
              <Button size="small" disabled={running} onClick={() => setSelected([])}>
                清空
              </Button>
              <span>
                已选 {selected.length}/{chapters.length}
              </span>
              <Button type="primary" loading={running} onClick={() => void start()}>
                开始体检
              </Button>
            </div>
            <div className="bible-check-list">
              {chapters.map((c) => (
                <Checkbox key={c.id} checked={selected.includes(c.id)} disabled={running} onChange={(e) => toggle(c.id, e.target.checked)}>
                  {chapterCheckLabel(c)}
                </Checkbox>
              ))}
            </div>
          </>
        )}
        {running && <Progress percent={percent(progress.done, progress.total)} />}
        {findings.map((f) => (
          <section key={f.chapter.id} className="bible-finding">
            <h4>{f.chapter.title}</h4>
            {f.items.map((item, i) => (
              <div key={i} className="bible-finding-item">
                <Tag color={LEVEL_COLOR[item.level]}>{item.level}</Tag>
                {item.location && <span className="bible-finding-location">{item.location}</span>}
                <div>{item.issue}</div>
                {item.suggestion && <div className="bible-finding-suggestion">建议：{item.suggestion}</div>}
              </div>
            ))}
          </section>
        ))}
        {outcome && !running && outcome.checked < outcome.total && (
          <Alert className="bible-check-failed" type={outcome.checked === 0 ? 'error' : 'warning'} showIcon title={checkSummary(outcome).text} />
        )}
        {outcome && !running && outcome.checked > 0 && findings.length === 0 && (
          <div className="bible-check-clean">未发现明显的设定冲突/衔接问题。</div>
        )}
      </div>
    </Drawer>
  );
}
