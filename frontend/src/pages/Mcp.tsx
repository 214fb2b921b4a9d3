import { PlaceholderPage } from '../components/PlaceholderPage';

export function McpPage() {
  return <PlaceholderPage title="MCP" />;
}
