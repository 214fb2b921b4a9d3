import { PlaceholderPage } from '../components/PlaceholderPage';

export function ImportExportPage() {
  return <PlaceholderPage title="导入导出" />;
}
