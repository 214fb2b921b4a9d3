// "导入 / 导出": novels and project packages in, works out.
import { useEffect, useRef, useState } from 'react';
import { projectApi, reportError } from '../api';
import type { Project } from '../api/types';
import { PageHeader } from '../components/PageHeader';
import { BatchImportCard } from '../features/importExport/BatchImportCard';
import { ExportCard } from '../features/importExport/ExportCard';
import { NovelImportCard, PackageImportCard } from '../features/importExport/ImportCards';
import { pickWork } from '../features/importExport/model';
import { useProjectStore } from '../store/project';

export function ImportExportPage() {
  const [works, setWorks] = useState<Project[]>([]);
  const [selected, setSelected] = useState<number | null>(null);
  const chosen = useRef<number | null>(null);
  chosen.current = selected;

  // On entry and after every import: the list, and the export card's work recomputed from it.
  const loadWorks = async () => {
    try {
      const list = await projectApi.list();
      setWorks(list);
      setSelected(pickWork(list, chosen.current, useProjectStore.getState().currentProjectId));
    } catch (e) {
      reportError(e);
    }
  };

  useEffect(() => {
    void loadWorks();
  }, []);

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
