// "导入 / 导出": novels and project packages in, works out.
import { useRef, useState } from 'react';
import { projectApi } from '../api';
import { PageHeader } from '../components/PageHeader';
import { useLoad } from '../hooks/useLoad';
import { BatchImportCard } from '../features/importExport/BatchImportCard';
import { ExportCard } from '../features/importExport/ExportCard';
import { NovelImportCard, PackageImportCard } from '../features/importExport/ImportCards';
import { pickWork } from '../features/importExport/model';
import { useProjectStore } from '../store/project';

export function ImportExportPage() {
  const [selected, setSelected] = useState<number | null>(null);
  const chosen = useRef<number | null>(null);
  chosen.current = selected;

  // On entry and after every import: the list, and the export card's work recomputed from it. A failed load
  // keeps the list shown.
  const list = useLoad(
    async () => {
      const works = await projectApi.list();
      setSelected(pickWork(works, chosen.current, useProjectStore.getState().currentProjectId));
      return works;
    },
    [],
    { initial: [], keep: true },
  );
  const works = list.data ?? [];
  const loadWorks = list.reload;

  return (
    <div className="io-page">
      <PageHeader title="导入 / 导出" line="txt / md 自动分章 · 工程包跨设备迁移 · 按平台导出" />
      <div className="io-grid">
        <div className="io-column">
          <div className="io-pair">
            <NovelImportCard />
            <PackageImportCard onImported={() => void loadWorks()} />
          </div>
          <BatchImportCard onImported={() => void loadWorks()} />
        </div>
        <div className="io-column io-side">
          <ExportCard works={works} selected={selected} select={setSelected} />
        </div>
      </div>
    </div>
  );
}
