import { PlaceholderPage } from '../components/PlaceholderPage';

export function WorkspacePage() {
  return <PlaceholderPage title="写作" />;
}
