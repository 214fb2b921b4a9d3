import { TopicView } from '../features/topic/TopicView';

// The topic page; its parts live in features/topic.
export function TopicPage() {
  return <TopicView />;
}
