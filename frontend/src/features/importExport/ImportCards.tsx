// "导入小说" (one text file becomes a new work, with a chapter-split preview) and "导入完整工程包" (a project
// package becomes a new work). A work imported either way becomes the current work and the workspace opens.
import { Alert, Button, Card, Checkbox, Input, Radio, Spin } from 'antd';
import { useRef, useState } from 'react';
import { useNavigate } from '../../lib/router';
import { dialogApi, errorMessage, ioApi, projectApi, reportError } from '../../api';
import type { ChapterPreview, NovelFileCheck } from '../../api/types';
import { message } from '../../lib/feedback';
import { chosenPaths } from '../../lib/paths';
import { useProjectStore } from '../../store/project';
import {
  bibleBuilt,
  customFor,
  groupedWords,
  nameAndTitle,
  notTextWarning,
  packageImported,
  PACKAGE_FILTER,
  PREVIEW_SHOWN,
  previewSummary,
  SPLIT_RULES,
} from './model';
import { buildBibleFromText } from './aiBible';

// Makes a freshly imported work the current one and opens it for writing.
function useOpenImported() {
  const navigate = useNavigate();
  return async (projectId: number) => {
    useProjectStore.getState().setCurrentProject(await projectApi.get(projectId));
    navigate('/workspace');
  };
}

async function pickFile(name: string, extensions: string[]): Promise<string | null> {
  return chosenPaths(await dialogApi.open({ multiple: false, filters: [{ name, extensions }] }))[0] ?? null;
}

// The rule and pattern a preview was made with, and what it found: the import goes exactly by the preview on
// screen, so a rule or pattern changed since (a pattern typed without Enter) waits for its own preview.
interface Shown {
  path: string;
  rule: string;
  custom: string | undefined;
  chapters: ChapterPreview[];
  // What share of the file is not text (control or replacement characters); a mostly binary file needs the
  // writer's word before it is imported.
  check: NovelFileCheck | null;
}

export function NovelImportCard() {
  const openImported = useOpenImported();
  const [path, setPath] = useState<string | null>(null);
  const [fileName, setFileName] = useState('');
  const [title, setTitle] = useState('');
  const [rule, setRule] = useState('chapter');
  const [custom, setCustom] = useState('');
  const [shown, setShown] = useState<Shown | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const [withAi, setWithAi] = useState(false);
  const [importing, setImporting] = useState(false);
  const [notTextConfirmed, setNotTextConfirmed] = useState(false);
  // Only the newest preview's answer is shown.
  const previews = useRef(0);

  const preview = async (file: string, withRule: string, pattern: string) => {
    const mine = ++previews.current;
    const sent = customFor(withRule, pattern);
    setPreviewing(true);
    try {
      const [chapters, check] = await Promise.all([
        ioApi.importPreview(file, withRule, sent),
        ioApi.inspectNovelFile(file).catch(() => null),
      ]);
      if (mine !== previews.current) return;
      setShown({ path: file, rule: withRule, custom: sent, chapters, check });
    } catch (e) {
      if (mine !== previews.current) return;
      reportError(e);
      // A failed preview shows nothing found: no tick, no count, no import.
      setShown(null);
    } finally {
      if (mine === previews.current) setPreviewing(false);
    }
  };

  const choose = async () => {
    try {
      const file = await pickFile('小说文本', ['txt', 'md']);
      if (!file) return;
      const named = nameAndTitle(file);
      setPath(file);
      setFileName(named.name);
      setTitle(named.title);
      setShown(null);
      setNotTextConfirmed(false);
      await preview(file, rule, custom);
    } catch (e) {
      reportError(e);
    }
  };

  const changeRule = (next: string) => {
    setRule(next);
    if (next !== 'regex' && path) void preview(path, next, custom);
  };

  const current = !!shown && shown.path === path && shown.rule === rule && shown.custom === customFor(rule, custom);
  const chapters = shown?.chapters ?? [];
  const notText = !!shown?.check && !shown.check.mostly_text;

  const runImport = async () => {
    if (!path) return void message().warning('请先选择文件');
    if (!title.trim()) return void message().warning('请填写作品名');
    if (!shown || !current) return;
    setImporting(true);
    try {
      const id = await ioApi.importNovel(title.trim(), undefined, shown.path, shown.rule, shown.custom);
      if (withAi) {
        try {
          message().success(bibleBuilt(await buildBibleFromText(id)));
        } catch (e) {
          message().warning(`导入成功，但 AI 提取设定失败：${errorMessage(e)}`);
        }
      } else {
        message().success('导入成功');
      }
      await openImported(id);
    } catch (e) {
      reportError(e);
    } finally {
      setImporting(false);
    }
  };

  const rest = chapters.length - PREVIEW_SHOWN;
  return (
    <Card className="io-card" title="导入小说">
      <button type="button" className="pick-area" onClick={choose}>
        <div className="pick-title">点击选择 .txt / .md 文件</div>
        <div className="pick-hint">支持 UTF-8 / GBK 自动识别</div>
      </button>
      {path && (
        <div className="split-box">
          <div className="split-head">
            <span>章节切分</span>
            <Radio.Group value={rule} onChange={(e) => changeRule(e.target.value)} options={SPLIT_RULES} />
          </div>
          {rule === 'regex' && (
            <Input
              value={custom}
              onChange={(e) => setCustom(e.target.value)}
              onPressEnter={() => void preview(path, 'regex', custom)}
              placeholder="自定义标题正则，回车预览"
            />
          )}
          <Spin spinning={previewing}>
            {shown && <div className="split-summary">{previewSummary(fileName, chapters)}</div>}
            {shown && !current && !previewing && <div className="split-stale">切分规则已改动，按回车预览后再导入</div>}
            {notText && shown?.check && (
              <Alert
                className="split-not-text"
                type="warning"
                showIcon
                title={notTextWarning(shown.check)}
                description={
                  <Checkbox checked={notTextConfirmed} onChange={(e) => setNotTextConfirmed(e.target.checked)}>
                    我确认这是小说文本，仍要导入
                  </Checkbox>
                }
              />
            )}
            <ol className="split-list">
              {chapters.slice(0, PREVIEW_SHOWN).map((c, i) => (
                <li key={i}>
                  <span className="split-title">{c.title}</span>
                  <span className="split-words">{groupedWords(c.word_count)}</span>
                </li>
              ))}
            </ol>
            {rest > 0 && <div className="split-more">… 还有 {rest} 章</div>}
          </Spin>
          <Input prefix="作品名" placeholder="作品名" value={title} onChange={(e) => setTitle(e.target.value)} />
          <Checkbox checked={withAi} onChange={(e) => setWithAi(e.target.checked)}>
            导入后用 AI 提取角色 / 世界观建档
          </Checkbox>
          <Button
            type="primary"
            block
            loading={importing}
            disabled={chapters.length === 0 || !current || previewing || (notText && !notTextConfirmed)}
            onClick={runImport}
          >
            {withAi ? '导入并 AI 建档' : '导入为新作品'}
          </Button>
        </div>
      )}
    </Card>
  );
}

export function PackageImportCard({ onImported }: { onImported: () => void }) {
  const openImported = useOpenImported();
  const [importing, setImporting] = useState(false);

  const choose = async () => {
    if (importing) return;
    try {
      const file = await pickFile(PACKAGE_FILTER.name, PACKAGE_FILTER.extensions);
      if (!file) return;
      setImporting(true);
      const result = await ioApi.importProjectPackage(file);
      message().success(packageImported(result));
      onImported();
      await openImported(result.project_id);
    } catch (e) {
      reportError(e);
    } finally {
      setImporting(false);
    }
  };

  return (
    <Card className="io-card" title="导入完整工程包">
      <button type="button" className="pick-area" onClick={choose} aria-busy={importing}>
        {importing ? (
          <div className="pick-title">
            <Spin size="small" /> 导入中…
          </div>
        ) : (
          <>
            <div className="pick-title">点击选择工程包 .zip 导入</div>
            <div className="pick-hint">含全部内容 + 媒体，跨电脑迁移</div>
          </>
        )}
      </button>
    </Card>
  );
}
