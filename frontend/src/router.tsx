import { createHashRouter } from 'react-router-dom';
import { RailLayout } from './layouts/RailLayout';
import { OnboardingPage } from './pages/Onboarding';
import { PlaceholderPage } from './pages/Placeholder';
import { RootRedirect } from './pages/RootRedirect';

// Routes live in the URL fragment. There is no catch-all route.
export const router = createHashRouter([
  { path: '/', element: <RootRedirect /> },
  { path: '/onboarding', element: <OnboardingPage /> },
  {
    element: <RailLayout />,
    children: [
      { path: '/library', element: <PlaceholderPage title="书架" /> },
      { path: '/workspace', element: <PlaceholderPage title="写作" /> },
      { path: '/story-bible', element: <PlaceholderPage title="设定集" /> },
      { path: '/story-setup', element: <PlaceholderPage title="故事设定" /> },
      { path: '/outline', element: <PlaceholderPage title="大纲" /> },
      { path: '/topic', element: <PlaceholderPage title="选题" /> },
      { path: '/import-export', element: <PlaceholderPage title="导入导出" /> },
      { path: '/publish', element: <PlaceholderPage title="发布" /> },
      { path: '/mcp', element: <PlaceholderPage title="MCP" /> },
      { path: '/settings', element: <PlaceholderPage title="设置" /> },
    ],
  },
]);
