import { createHashRouter } from 'react-router-dom';
import { setAppNavigate } from './api/errors';
import { RootRedirect } from './components/RootRedirect';
import { RailLayout } from './layouts/RailLayout';
import { OnboardingPage } from './pages/Onboarding';
import { PlaceholderPage } from './pages/Placeholder';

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

// The missing-setting dialogs of stores and background runs lead through this router.
setAppNavigate((to, options) => void router.navigate(to, options));
