import type { ComponentType } from 'react';
import { createHashRouter, type RouteObject } from 'react-router-dom';
import { setAppNavigate } from './api/errors';
import { RootRedirect } from './components/RootRedirect';
import { RailLayout } from './layouts/RailLayout';

// Every page is its own chunk, loaded when its route is first entered: the first screen loads the shell (this
// table, the rail layout, the stores and the command client) and one page, onboarding or the library.
type PageLoader = () => Promise<ComponentType>;

function page(load: PageLoader): Pick<RouteObject, 'lazy'> {
  return { lazy: async () => ({ Component: await load() }) };
}

// Shown when the window starts on a page's route, until that page's chunk is in.
const starting = <div className="root-wait" />;

// Routes live in the URL fragment. There is no catch-all route.
const routes: RouteObject[] = [
  { path: '/', element: <RootRedirect /> },
  { path: '/onboarding', hydrateFallbackElement: starting, ...page(() => import('./pages/Onboarding').then((m) => m.OnboardingPage)) },
  {
    element: <RailLayout />,
    hydrateFallbackElement: starting,
    children: [
      { path: '/library', ...page(() => import('./pages/Library').then((m) => m.LibraryPage)) },
      { path: '/workspace', ...page(() => import('./pages/Workspace').then((m) => m.WorkspacePage)) },
      { path: '/story-bible', ...page(() => import('./pages/StoryBible').then((m) => m.StoryBiblePage)) },
      { path: '/story-setup', ...page(() => import('./pages/StorySetup').then((m) => m.StorySetupPage)) },
      { path: '/outline', ...page(() => import('./pages/Outline').then((m) => m.OutlinePage)) },
      { path: '/topic', ...page(() => import('./pages/Topic').then((m) => m.TopicPage)) },
      { path: '/import-export', ...page(() => import('./pages/ImportExport').then((m) => m.ImportExportPage)) },
      { path: '/publish', ...page(() => import('./pages/Publish').then((m) => m.PublishPage)) },
      { path: '/mcp', ...page(() => import('./pages/Mcp').then((m) => m.McpPage)) },
      { path: '/settings', ...page(() => import('./pages/Settings').then((m) => m.SettingsPage)) },
    ],
  },
];

export const router = createHashRouter(routes);

// The missing-setting dialogs of stores and background runs lead through this router.
setAppNavigate((to, options) => void router.navigate(to, options));
