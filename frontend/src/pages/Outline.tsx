import { PlaceholderPage } from '../components/PlaceholderPage';

export function OutlinePage() {
  return <PlaceholderPage title="大纲" />;
}
