// "导出作品": a work as text, Markdown or zip (with the platform options for the first two), or as a complete
// project package with or without its media.
import { Button, Card, Checkbox, Select } from 'antd';
import { useState } from 'react';
import { dialogApi, ioApi, reportError } from '../../api';
import type { ExportOptions, Project } from '../../api/types';
import { message } from '../../lib/feedback';
import { EXPORT_FORMATS, EXPORT_OPTIONS, exportFileName, packageFileName, PACKAGE_FILTER, workLabel, type ExportFormat } from './model';

export interface ExportCardProps {
  works: Project[];
  selected: number | null;
  select: (id: number | null) => void;
}

export function ExportCard({ works, selected, select }: ExportCardProps) {
  const [format, setFormat] = useState<ExportFormat>('txt');
  const [options, setOptions] = useState<Required<ExportOptions>>({
    normalize_titles: false,
    append_word_count: false,
    strip_ai_marks: false,
  });
  const [includeMedia, setIncludeMedia] = useState(true);
  const [exporting, setExporting] = useState(false);
  const [packing, setPacking] = useState(false);
  const work = works.find((p) => p.id === selected) ?? null;

  const exportNovel = async () => {
    if (!work) return void message().warning('请选择作品');
    const f = EXPORT_FORMATS.find((x) => x.value === format)!;
    try {
      const dest = await dialogApi.save({
        defaultPath: exportFileName(work.title, f.ext),
        filters: [{ name: f.label, extensions: [f.ext] }],
      });
      if (!dest) return;
      setExporting(true);
      await ioApi.exportNovel(work.id, format, dest, format === 'zip' ? undefined : options);
      message().success('导出完成');
    } catch (e) {
      reportError(e);
    } finally {
      setExporting(false);
    }
  };

  const exportPackage = async () => {
    if (!work) return void message().warning('请选择作品');
    try {
      const dest = await dialogApi.save({ defaultPath: packageFileName(work.title), filters: [PACKAGE_FILTER] });
      if (!dest) return;
      setPacking(true);
      await ioApi.exportProjectPackage(work.id, dest, includeMedia);
      message().success(includeMedia ? '工程包导出完成（含媒体）' : '工程包导出完成（仅数据）');
    } catch (e) {
      reportError(e);
    } finally {
      setPacking(false);
    }
  };

  return (
    <Card className="io-card" title="导出作品">
      <div className="io-field-label">选择作品</div>
      <Select
        className="io-work-select"
        placeholder="选择要导出的作品"
        value={selected ?? undefined}
        onChange={(id: number) => select(id)}
        options={works.map((p) => ({ value: p.id, label: workLabel(p) }))}
        showSearch={{ optionFilterProp: 'label' }}
      />
      <div className="io-field-label">导出格式</div>
      <div className="format-rows" role="radiogroup">
        {EXPORT_FORMATS.map((f) => (
          <button
            type="button"
            role="radio"
            aria-checked={format === f.value}
            key={f.value}
            className={`format-row${format === f.value ? ' chosen' : ''}`}
            onClick={() => setFormat(f.value)}
          >
            <span className="format-label">{f.label}</span>
            <span className="format-desc">{f.desc}</span>
            {format === f.value && <span className="format-mark">✓</span>}
          </button>
        ))}
      </div>
      {format !== 'zip' && (
        <div className="platform-box">
          <div className="io-field-label">平台适配（可选）</div>
          {EXPORT_OPTIONS.map((o) => (
            <Checkbox key={o.key} checked={options[o.key]} onChange={(e) => setOptions((cur) => ({ ...cur, [o.key]: e.target.checked }))}>
              {o.label}
            </Checkbox>
          ))}
        </div>
      )}
      <Button type="primary" block disabled={!work} loading={exporting} onClick={exportNovel}>
        导出
      </Button>
      <div className="package-export">
        <div className="package-text">完整工程包（章节/摘要/设定/分镜 + 封面/图/视频/配音，可在别的电脑导入）</div>
        <Checkbox checked={includeMedia} onChange={(e) => setIncludeMedia(e.target.checked)}>
          包含媒体文件（图 / 视频 / 配音，包会较大）
        </Checkbox>
        <Button block disabled={!work} loading={packing} onClick={exportPackage}>
          导出完整工程包 .zip
        </Button>
      </div>
    </Card>
  );
}
