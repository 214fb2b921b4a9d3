import { PlaceholderPage } from '../components/PlaceholderPage';

export function TopicPage() {
  return <PlaceholderPage title="选题" />;
}
