import { PlaceholderPage } from '../components/PlaceholderPage';

export function LibraryPage() {
  return <PlaceholderPage title="书架" />;
}
