// The interface's router: routes live in the URL fragment ("#/library"), so reloads, the shell's start address and
// deep links open the page they name. Small on purpose: it is part of the first screen's script. A navigation
// pushes (or replaces) a history entry whose state carries the caller's state and an entry key; the back and
// forward buttons, and a fragment set by hand (`location.hash = '#/settings'`), arrive as popstate/hashchange.
import {
  createContext,
  startTransition,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useState,
  type AnchorHTMLAttributes,
  type MouseEvent,
  type ReactNode,
} from 'react';

export interface Location {
  pathname: string;
  search: string;
  hash: string;
  /** What the navigation that made this entry passed as `state`; null for an entry typed or opened by address. */
  state: unknown;
  /** Tells entries apart, also two entries of the same address. */
  key: string;
}

export interface NavigateOptions {
  replace?: boolean;
  state?: unknown;
}

export interface NavigateFunction {
  (to: string, options?: NavigateOptions): void;
  /** Moves through the history: -1 is back. */
  (delta: number): void;
}

export interface History {
  readonly location: Location;
  push(to: string, state?: unknown): void;
  replace(to: string, state?: unknown): void;
  go(delta: number): void;
  listen(onChange: () => void): () => void;
}

export interface RouteObject {
  /** "/shelf/:id" style; "*" as the last segment takes the rest. No path: a layout around its children. */
  path?: string;
  element?: ReactNode;
  children?: RouteObject[];
}

interface Entry {
  path: string;
  state: unknown;
  key: string;
}

const newKey = () => Math.random().toString(36).slice(2, 10);

function parsePath(path: string): Pick<Location, 'pathname' | 'search' | 'hash'> {
  let rest = path;
  let hash = '';
  let search = '';
  const h = rest.indexOf('#');
  if (h >= 0) [rest, hash] = [rest.slice(0, h), rest.slice(h)];
  const q = rest.indexOf('?');
  if (q >= 0) [rest, search] = [rest.slice(0, q), rest.slice(q)];
  if (!rest.startsWith('/')) rest = `/${rest}`;
  return { pathname: rest, search, hash };
}

const toLocation = (e: Entry): Location => ({ ...parsePath(e.path), state: e.state ?? null, key: e.key });

function emitter() {
  const listeners = new Set<() => void>();
  return {
    listen(fn: () => void) {
      listeners.add(fn);
      return () => void listeners.delete(fn);
    },
    emit: () => listeners.forEach((fn) => fn()),
  };
}

// The entry's own data in `history.state`, in the shape earlier builds wrote (`usr`, `key`, `idx`), so entries
// of a session from before an update keep their state.
interface Stored {
  usr?: unknown;
  key?: string;
  idx?: number;
}

/** The window's history, routes in the fragment. */
export function createHashHistory(win: Window = window): History {
  const events = emitter();
  const stored = (): Stored => (win.history.state ?? {}) as Stored;
  // An entry made outside the router (an address typed, a fragment set by hand) has no state and no key of its own.
  const read = (): Location => {
    const s = stored();
    return toLocation({ path: win.location.hash.slice(1), state: s.usr, key: s.key ?? 'default' });
  };
  let location = read();

  const refresh = () => {
    const next = read();
    const href = (l: Location) => l.pathname + l.search + l.hash;
    if (next.key === location.key && href(next) === href(location)) return;
    location = next;
    events.emit();
  };
  // Both events come for a fragment set by hand; the second finds nothing new.
  win.addEventListener('popstate', refresh);
  win.addEventListener('hashchange', refresh);

  const write = (to: string, state: unknown, replace: boolean) => {
    const idx = (stored().idx ?? 0) + (replace ? 0 : 1);
    const s: Stored = { usr: state ?? null, key: newKey(), idx };
    if (replace) win.history.replaceState(s, '', `#${to}`);
    else win.history.pushState(s, '', `#${to}`);
    location = toLocation({ path: to, state: s.usr, key: s.key! });
    events.emit();
  };

  return {
    get location() {
      return location;
    },
    push: (to, state) => write(to, state, false),
    replace: (to, state) => write(to, state, true),
    go: (delta) => win.history.go(delta),
    listen: events.listen,
  };
}

/** A history kept in memory (tests, and anything rendered outside the window). */
export function createMemoryHistory(initialEntries: (string | { pathname: string; state?: unknown })[] = ['/']): History {
  const events = emitter();
  const entries: Entry[] = (initialEntries.length ? initialEntries : ['/']).map((e) =>
    typeof e === 'string' ? { path: e, state: null, key: newKey() } : { path: e.pathname, state: e.state ?? null, key: newKey() },
  );
  let index = entries.length - 1;
  let location = toLocation(entries[index]);
  const show = (i: number) => {
    index = i;
    location = toLocation(entries[i]);
    events.emit();
  };
  return {
    get location() {
      return location;
    },
    push(to, state) {
      entries.splice(index + 1, entries.length, { path: to, state: state ?? null, key: newKey() });
      show(index + 1);
    },
    replace(to, state) {
      entries[index] = { path: to, state: state ?? null, key: newKey() };
      show(index);
    },
    go(delta) {
      const i = Math.min(entries.length - 1, Math.max(0, index + delta));
      if (i !== index) show(i);
    },
    listen: events.listen,
  };
}

interface RouteMatch {
  element: ReactNode;
  params: Record<string, string>;
}

const HistoryContext = createContext<History | null>(null);
const LocationContext = createContext<Location | null>(null);
const OutletContext = createContext<ReactNode>(null);
const ParamsContext = createContext<Record<string, string>>({});

const segmentsOf = (path: string) => path.split('/').filter(Boolean);

function join(parent: string, path: string): string {
  return path.startsWith('/') ? path : `${parent.replace(/\/+$/, '')}/${path}`;
}

/**
 * Matches a pathname against a route path: segments compare without regard to case, a trailing slash does not
 * count, ":name" takes one segment as a parameter and a last "*" the rest (as the parameter "*"). Null when the
 * path does not match.
 */
export function matchPath(pattern: string, pathname: string): Record<string, string> | null {
  const want = segmentsOf(pattern);
  const have = segmentsOf(pathname);
  const params: Record<string, string> = {};
  for (let i = 0; i < want.length; i++) {
    const w = want[i];
    if (w === '*' && i === want.length - 1) {
      params['*'] = have.slice(i).map(decode).join('/');
      return params;
    }
    if (i >= have.length) return null;
    if (w.startsWith(':')) params[w.slice(1)] = decode(have[i]);
    else if (w.toLowerCase() !== have[i].toLowerCase()) return null;
  }
  return have.length === want.length ? params : null;
}

function decode(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

// The first route, in the order given, that matches (a layout matches when one of its children does). The outlet
// of each layout is the element of the match inside it.
function matchRoutes(routes: RouteObject[], pathname: string, parent = '/'): RouteMatch | null {
  for (const route of routes) {
    const base = route.path === undefined ? parent : join(parent, route.path);
    const inner = route.children?.length ? matchRoutes(route.children, pathname, base) : null;
    const params = inner ? inner.params : route.path === undefined ? null : matchPath(base, pathname);
    if (!params) continue;
    const element = (
      <ParamsContext.Provider value={params}>
        <OutletContext.Provider value={inner?.element ?? null}>{route.element ?? <Outlet />}</OutletContext.Provider>
      </ParamsContext.Provider>
    );
    return { element, params };
  }
  return null;
}

/**
 * Gives the routes below it a history to read and move. A move is a transition: the page shown stays until the
 * next one's chunk is in, in place of a blank wait.
 */
export function Router({ history, children }: { history: History; children?: ReactNode }) {
  const [location, setLocation] = useState(history.location);
  useLayoutEffect(() => {
    const follow = () => startTransition(() => setLocation(history.location));
    const stop = history.listen(follow);
    follow();
    return stop;
  }, [history]);
  return (
    <HistoryContext.Provider value={history}>
      <LocationContext.Provider value={location}>{children}</LocationContext.Provider>
    </HistoryContext.Provider>
  );
}

let windowHistory: History | null = null;

/** The window's router: one history for the page, made on first use. */
export function HashRouter({ children }: { children?: ReactNode }) {
  windowHistory ??= createHashHistory();
  return <Router history={windowHistory}>{children}</Router>;
}

export function MemoryRouter({
  initialEntries,
  children,
}: {
  initialEntries?: (string | { pathname: string; state?: unknown })[];
  children?: ReactNode;
}) {
  const [history] = useState(() => createMemoryHistory(initialEntries));
  return <Router history={history}>{children}</Router>;
}

/** A route table with its own memory history, for tests: `state.location` is where it stands. */
export interface MemoryRouterObject {
  routes: RouteObject[];
  history: History;
  readonly state: { location: Location };
}

export function createMemoryRouter(
  routes: RouteObject[],
  options: { initialEntries?: (string | { pathname: string; state?: unknown })[] } = {},
): MemoryRouterObject {
  const history = createMemoryHistory(options.initialEntries);
  return {
    routes,
    history,
    get state() {
      return { location: history.location };
    },
  };
}

export function RouterProvider({ router }: { router: MemoryRouterObject }) {
  return (
    <Router history={router.history}>
      <RouteTable routes={router.routes} />
    </Router>
  );
}

function useHistory(): History {
  const history = useContext(HistoryContext);
  if (!history) throw new Error('useNavigate/useLocation outside a router');
  return history;
}

export function useLocation(): Location {
  useHistory();
  return useContext(LocationContext)!;
}

/** The parameters of the route being shown (":name" segments). */
export function useParams(): Record<string, string> {
  return useContext(ParamsContext);
}

/** A stable function that moves to an absolute path ("/workspace"), or through the history by a number. */
export function useNavigate(): NavigateFunction {
  const history = useHistory();
  return useCallback(
    ((to: string | number, options?: NavigateOptions) => {
      if (typeof to === 'number') history.go(to);
      else if (options?.replace) history.replace(to, options.state);
      else history.push(to, options?.state);
    }) as NavigateFunction,
    [history],
  );
}

/** The element of the route that matches the current location, or nothing (there is no catch-all route). */
export function useRoutes(routes: RouteObject[]): ReactNode {
  const { pathname } = useLocation();
  return matchRoutes(routes, pathname)?.element ?? null;
}

export function RouteTable({ routes }: { routes: RouteObject[] }) {
  return <>{useRoutes(routes)}</>;
}

/** Where a layout shows the route matched inside it. */
export function Outlet() {
  return <>{useContext(OutletContext)}</>;
}

/** Moves to `to` once shown (in place of the current entry when `replace`). */
export function Navigate({ to, replace, state }: { to: string } & NavigateOptions) {
  const navigate = useNavigate();
  useEffect(() => navigate(to, { replace, state }), [to, replace, state, navigate]);
  return null;
}

type LinkProps = Omit<AnchorHTMLAttributes<HTMLAnchorElement>, 'href'> & { to: string } & NavigateOptions;

/** An anchor to a route: a plain click navigates in place; a click with a modifier key is left to the browser. */
export function Link({ to, replace, state, onClick, target, ...rest }: LinkProps) {
  const navigate = useNavigate();
  const click = (e: MouseEvent<HTMLAnchorElement>) => {
    onClick?.(e);
    if (e.defaultPrevented || e.button !== 0 || (target && target !== '_self')) return;
    if (e.metaKey || e.altKey || e.ctrlKey || e.shiftKey) return;
    e.preventDefault();
    navigate(to, { replace, state });
  };
  return <a {...rest} href={`#${to}`} target={target} onClick={click} />;
}
