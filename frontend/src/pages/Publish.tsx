import { PlaceholderPage } from '../components/PlaceholderPage';

export function PublishPage() {
  return <PlaceholderPage title="发布" />;
}
