import { PlaceholderPage } from '../components/PlaceholderPage';

export function StoryBiblePage() {
  return <PlaceholderPage title="设定集" />;
}
