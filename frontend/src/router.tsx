import { lazy, Suspense, useEffect, type ComponentType, type ReactNode } from 'react';
import { HashRouter, Route, Routes, useNavigate } from 'react-router-dom';
import { setAppNavigate } from './api/errors';
import { RootRedirect } from './components/RootRedirect';
import { RailLayout } from './layouts/RailLayout';
import { kitPage } from './lib/kit';

// Every page is its own chunk, loaded when its route is first entered: the first screen loads the shell (this
// table, the rail layout, the stores and the command client) and one page, onboarding or the library. Pages
// built on the component library come with it (kitPage); the first-screen pages do without, so the first
// screen loads no more script than it needs.
const plain = (load: () => Promise<ComponentType>) => lazy(async () => ({ default: await load() }));

const loadOnboarding = () => import('./pages/Onboarding').then((m) => m.OnboardingPage);
const loadLibrary = () => import('./pages/Library').then((m) => m.LibraryPage);
const Onboarding = plain(loadOnboarding);
const Library = plain(loadLibrary);

// The first screen's page starts loading with the shell instead of once "/" has decided where to go.
const startPath = typeof window === 'undefined' ? '' : window.location.hash.replace(/^#/, '') || '/';
if (startPath === '/' || startPath === '/onboarding') void loadOnboarding().catch(() => {});
if (startPath === '/' || startPath === '/library') void loadLibrary().catch(() => {});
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
    setAppNavigate((to, options) => void navigate(to, options));
    return () => setAppNavigate(null);
  }, [navigate]);
  return null;
}

// Routes live in the URL fragment. There is no catch-all route.
export function AppRouter() {
  return (
    <HashRouter>
      <AppNavigateBridge />
      <Routes>
        <Route path="/" element={<RootRedirect />} />
        <Route path="/onboarding" element={page(Onboarding)} />
        <Route element={<RailLayout />}>
          <Route path="/library" element={page(Library)} />
          <Route path="/workspace" element={page(Workspace)} />
          <Route path="/story-bible" element={page(StoryBible)} />
          <Route path="/story-setup" element={page(StorySetup)} />
          <Route path="/outline" element={page(Outline)} />
          <Route path="/topic" element={page(Topic)} />
          <Route path="/import-export" element={page(ImportExport)} />
          <Route path="/publish" element={page(Publish)} />
          <Route path="/mcp" element={page(Mcp)} />
          <Route path="/settings" element={page(Settings)} />
        </Route>
      </Routes>
    </HashRouter>
  );
}
