import { lazy, Suspense, useEffect, useState, type ComponentType, type ReactNode } from 'react';
import { setAppNavigate } from './api/errors';
import { RootRedirect, startRoute } from './components/RootRedirect';
import { RailLayout } from './layouts/RailLayout';
import { kitPage } from './lib/kit';
import { answeredStartupConfig } from './lib/startupConfig';
import { HashRouter, RouteTable, useNavigate, type RouteObject } from './lib/router';

// Every page is its own chunk, loaded when its route is first entered: the first screen loads the shell (this
// table, the rail layout, the stores and the command client) and one page, onboarding or the library. Pages
// built on the component library come with it (kitPage); the first-screen pages do without, so the first
// screen loads no more script than it needs.

// A plain page whose chunk is already in renders at once, without a pass through its Suspense boundary.
function plain(load: () => Promise<ComponentType>): ComponentType & { load: () => Promise<ComponentType> } {
  let loaded: ComponentType | null = null;
  const take = () => load().then((C) => (loaded = C));
  const Lazy = lazy(async () => ({ default: await take() }));
  // Chosen once per mount, so the page is never remounted when its chunk comes in.
  const Page = () => {
    const [Shown] = useState<ComponentType>(() => loaded ?? Lazy);
    return <Shown />;
  };
  return Object.assign(Page, { load: take });
}

const Onboarding = plain(() => import('./pages/Onboarding').then((m) => m.OnboardingPage));
const Library = plain(() => import('./pages/Library').then((m) => m.LibraryPage));

// The first screen's page starts loading with the shell instead of once "/" has decided where to go.
const startPath = typeof window === 'undefined' ? '' : window.location.hash.replace(/^#/, '') || '/';
if (startPath === '/' || startPath === '/onboarding') void Onboarding.load().catch(() => {});
if (startPath === '/' || startPath === '/library') void Library.load().catch(() => {});

// A start at "/" is settled before the router's first render when the answer it depends on is already in (the
// entry page asks for it before the interface's script arrives, so it nearly always is): the first screen then
// draws its page at once, not a waiting mark, a redirect and then the page. Otherwise "/" waits as usual.
let startSettled = false;
function settleStart() {
  if (startSettled) return;
  startSettled = true;
  if (startPath !== '/') return;
  const onboarded = answeredStartupConfig('onboarded');
  if (onboarded !== undefined) window.history.replaceState(window.history.state, '', `#${startRoute(onboarded)}`);
}

const Workspace = kitPage(() => import('./pages/Workspace').then((m) => m.WorkspacePage));
const StoryBible = kitPage(() => import('./pages/StoryBible').then((m) => m.StoryBiblePage));
const StorySetup = kitPage(() => import('./pages/StorySetup').then((m) => m.StorySetupPage));
const Outline = kitPage(() => import('./pages/Outline').then((m) => m.OutlinePage));
const Topic = kitPage(() => import('./pages/Topic').then((m) => m.TopicPage));
const ImportExport = kitPage(() => import('./pages/ImportExport').then((m) => m.ImportExportPage));
const Publish = kitPage(() => import('./pages/Publish').then((m) => m.PublishPage));
const Mcp = kitPage(() => import('./pages/Mcp').then((m) => m.McpPage));
const Settings = kitPage(() => import('./pages/Settings').then((m) => m.SettingsPage));

// Shown while a page's chunk is coming in.
const starting = <div className="root-wait" />;
const page = (Page: ComponentType): ReactNode => (
  <Suspense fallback={starting}>
    <Page />
  </Suspense>
);

// The missing-setting dialogs of stores and background runs lead through this router.
function AppNavigateBridge() {
  const navigate = useNavigate();
  useEffect(() => {
    setAppNavigate((to, options) => navigate(to, options));
    return () => setAppNavigate(null);
  }, [navigate]);
  return null;
}

// Routes live in the URL fragment. There is no catch-all route.
const routes: RouteObject[] = [
  { path: '/', element: <RootRedirect /> },
  { path: '/onboarding', element: page(Onboarding) },
  {
    element: <RailLayout />,
    children: [
      { path: '/library', element: page(Library) },
      { path: '/workspace', element: page(Workspace) },
      { path: '/story-bible', element: page(StoryBible) },
      { path: '/story-setup', element: page(StorySetup) },
      { path: '/outline', element: page(Outline) },
      { path: '/topic', element: page(Topic) },
      { path: '/import-export', element: page(ImportExport) },
      { path: '/publish', element: page(Publish) },
      { path: '/mcp', element: page(Mcp) },
      { path: '/settings', element: page(Settings) },
    ],
  },
];

export function AppRouter() {
  settleStart();
  return (
    <HashRouter>
      <AppNavigateBridge />
      <RouteTable routes={routes} />
    </HashRouter>
  );
}
