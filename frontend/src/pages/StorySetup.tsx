import { PlaceholderPage } from '../components/PlaceholderPage';

export function StorySetupPage() {
  return <PlaceholderPage title="故事设定" />;
}
