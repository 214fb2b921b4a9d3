import { act, lazy, Suspense, type ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { pageTests } from '../test/mount';
import {
  createHashHistory,
  createMemoryRouter,
  Link,
  matchPath,
  MemoryRouter,
  Navigate,
  Outlet,
  Router,
  RouterProvider,
  RouteTable,
  useLocation,
  useNavigate,
  useParams,
  type History,
  type NavigateFunction,
  type RouteObject,
} from './router';

const page = pageTests();

describe('matchPath', () => {
  it.each([
    ['/library', '/library', {}],
    ['/library', '/library/', {}],
    ['/library', '/Library', {}],
    ['/library', '/librar', null],
    ['/library', '/library/7', null],
    ['/', '/', {}],
    ['/', '/library', null],
    ['/work/:id', '/work/12', { id: '12' }],
    ['/work/:id/chapter/:n', '/work/3/chapter/9', { id: '3', n: '9' }],
    ['/work/:id', '/work', null],
    ['/work/:id', '/work/%E7%AC%AC%E4%B8%80', { id: '第一' }],
    ['/work/:id', '/work/%E0%A4%A', { id: '%E0%A4%A' }],
    ['*', '/anything/at/all', { '*': 'anything/at/all' }],
    ['/files/*', '/files/a/b', { '*': 'a/b' }],
    ['/files/*', '/other/a', null],
  ])('%s against %s', (pattern, path, expected) => {
    expect(matchPath(pattern, path)).toEqual(expected);
  });
});

let here = '';
let go: NavigateFunction = () => {};
function Probe() {
  const l = useLocation();
  go = useNavigate();
  here = `${l.pathname}${l.search} ${JSON.stringify(l.state)}`;
  return null;
}

function Shell() {
  return (
    <div id="shell">
      <Outlet />
    </div>
  );
}

function Work() {
  const { id } = useParams();
  return <p id="work">work {id}</p>;
}

const text = () => document.body.textContent;
const table: RouteObject[] = [
  { path: '/', element: <p>root</p> },
  {
    element: <Shell />,
    children: [
      { path: '/library', element: <p>library</p> },
      { path: '/work/:id', element: <Work /> },
    ],
  },
];

describe('route table', () => {
  it('shows the matching route inside its layout, with its parameters', async () => {
    const router = createMemoryRouter(table, { initialEntries: ['/work/42'] });
    await page.render(<RouterProvider router={router} />, 0);
    expect(document.querySelector('#shell #work')?.textContent).toBe('work 42');

    await act(async () => router.history.push('/library'));
    expect(document.querySelector('#shell')?.textContent).toBe('library');
    await act(async () => router.history.push('/'));
    expect(document.querySelector('#shell')).toBeNull();
    expect(text()).toBe('root');
  });

  it('shows nothing for an unknown route, not even a layout', async () => {
    const router = createMemoryRouter(table, { initialEntries: ['/nowhere'] });
    await page.render(<RouterProvider router={router} />, 0);
    expect(text()).toBe('');
    expect(document.querySelector('#shell')).toBeNull();
  });

  it('takes the first route that matches, so a catch-all goes last', async () => {
    const router = createMemoryRouter(
      [
        { path: '/library', element: <p>library</p> },
        { path: '*', element: <p>elsewhere</p> },
      ],
      { initialEntries: ['/library'] },
    );
    await page.render(<RouterProvider router={router} />, 0);
    expect(text()).toBe('library');
    await act(async () => router.history.push('/x/y'));
    expect(text()).toBe('elsewhere');
  });
});

describe('navigation in memory', () => {
  it('pushes, replaces, goes back and forward, keeping each entry its state', async () => {
    await page.render(
      <MemoryRouter initialEntries={['/library']}>
        <Probe />
      </MemoryRouter>,
      0,
    );
    expect(here).toBe('/library null');
    await act(async () => go('/settings', { state: { providerKind: 'tts' } }));
    expect(here).toBe('/settings {"providerKind":"tts"}');
    await act(async () => go('/workspace?x=1', { replace: true }));
    expect(here).toBe('/workspace?x=1 null');
    await act(async () => go(-1));
    expect(here).toBe('/library null');
    await act(async () => go(1));
    expect(here).toBe('/workspace?x=1 null');
    // A push after going back drops the entries ahead.
    await act(async () => go(-1));
    await act(async () => go('/mcp'));
    await act(async () => go(1));
    expect(here).toBe('/mcp null');
  });

  it('<Navigate> moves once shown, in place of the entry when asked', async () => {
    const router = createMemoryRouter(
      [
        { path: '/old', element: <Navigate to="/new" replace state={{ from: 'old' }} /> },
        { path: '/new', element: <Probe /> },
      ],
      { initialEntries: ['/first', '/old'] },
    );
    await page.render(<RouterProvider router={router} />, 0);
    expect(here).toBe('/new {"from":"old"}');
    await act(async () => router.history.go(-1));
    expect(router.state.location.pathname).toBe('/first');
  });
});

describe('the window history', () => {
  const until = (what: 'popstate' | 'hashchange') => new Promise((done) => window.addEventListener(what, done, { once: true }));
  // Moves through the window's history and waits for the page to be told.
  const step = (move: () => void) =>
    act(async () => {
      const popped = until('popstate');
      move();
      await popped;
    });
  let history: History;
  const mount = async (start: string, extra?: ReactNode) => {
    window.history.replaceState(null, '', `#${start}`);
    history = createHashHistory(window);
    await page.render(
      <Router history={history}>
        <Probe />
        {extra}
      </Router>,
      0,
    );
  };

  it('reads the route and its state from the address; navigation writes both', async () => {
    await mount('/library');
    expect(here).toBe('/library null');
    const length = window.history.length;

    await act(async () => go('/settings', { state: { providerKind: 'image' } }));
    expect(window.location.hash).toBe('#/settings');
    expect(window.history.length).toBe(length + 1);
    expect(here).toBe('/settings {"providerKind":"image"}');

    await act(async () => go('/library', { replace: true }));
    expect(window.location.hash).toBe('#/library');
    expect(window.history.length).toBe(length + 1);
    expect(here).toBe('/library null');

    // A reload finds the route and the state of its entry.
    await act(async () => go('/workspace', { state: { open: 3 } }));
    expect(createHashHistory(window).location).toMatchObject({ pathname: '/workspace', state: { open: 3 } });
  });

  it('follows the back and forward buttons and a fragment set by hand', async () => {
    await mount('/library');
    await act(async () => go('/settings', { state: { providerKind: 'tts' } }));
    await act(async () => go('/mcp'));
    // Back to the same address: only popstate tells.
    await act(async () => go('/mcp', { state: { again: true } }));
    await step(() => window.history.back());
    expect(here).toBe('/mcp null');

    await step(() => window.history.back());
    expect(here).toBe('/settings {"providerKind":"tts"}');
    await step(() => window.history.back());
    expect(here).toBe('/library null');
    await step(() => window.history.forward());
    expect(here).toBe('/settings {"providerKind":"tts"}');

    const before = history.location.key;
    await act(async () => {
      const changed = until('hashchange');
      window.location.hash = '#/outline';
      await changed;
    });
    expect(here).toBe('/outline null');
    expect(history.location.key).not.toBe(before);
  });

  it('a link click moves within the page; a click with a modifier is left to the browser', async () => {
    await mount(
      '/library',
      <Link id="to-settings" to="/settings" state={{ providerKind: 'tts' }}>
        设置
      </Link>,
    );
    const link = document.getElementById('to-settings') as HTMLAnchorElement;
    expect(link.getAttribute('href')).toBe('#/settings');
    const length = window.history.length;

    // Whether the router took the click, seen after it; the page then keeps the browser from following the link.
    const taken: boolean[] = [];
    const record = (e: Event) => {
      taken.push(e.defaultPrevented);
      e.preventDefault();
    };
    window.addEventListener('click', record);
    const click = (init: MouseEventInit) =>
      act(async () => void link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ...init })));
    await click({ ctrlKey: true });
    expect(here).toBe('/library null');
    await click({});
    window.removeEventListener('click', record);
    expect(taken).toEqual([false, true]);
    expect(here).toBe('/settings {"providerKind":"tts"}');
    expect(window.history.length).toBe(length + 1);
  });
});

describe('lazy routes', () => {
  // As the app's table has them: every page in a wait of the same place, so a move keeps the page shown.
  it('load their chunk when first entered; the page shown stays until it is in', async () => {
    let arrive: (m: { default: () => ReactNode }) => void = () => {};
    const load = vi.fn(() => new Promise<{ default: () => ReactNode }>((done) => (arrive = done)));
    const Later = lazy(load);
    const router = createMemoryRouter(
      [
        {
          path: '/library',
          element: (
            <Suspense fallback={<p>waiting</p>}>
              <p>library</p>
            </Suspense>
          ),
        },
        {
          path: '/later',
          element: (
            <Suspense fallback={<p>waiting</p>}>
              <Later />
            </Suspense>
          ),
        },
      ],
      { initialEntries: ['/library'] },
    );
    await page.render(<RouterProvider router={router} />, 0);
    expect(load).not.toHaveBeenCalled();

    await act(async () => router.history.push('/later'));
    expect(load).toHaveBeenCalledTimes(1);
    expect(router.state.location.pathname).toBe('/later');
    expect(text()).toBe('library');

    await act(async () => arrive({ default: () => <p>later page</p> }));
    expect(text()).toBe('later page');

    // Entered again, the chunk is not loaded twice.
    await act(async () => router.history.push('/library'));
    await act(async () => router.history.push('/later'));
    expect(text()).toBe('later page');
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("shows the wait while the first screen's chunk comes in", async () => {
    let arrive: (m: { default: () => ReactNode }) => void = () => {};
    const Later = lazy(() => new Promise<{ default: () => ReactNode }>((done) => (arrive = done)));
    await page.render(
      <MemoryRouter initialEntries={['/later']}>
        <RouteTable
          routes={[
            {
              path: '/later',
              element: (
                <Suspense fallback={<p>waiting</p>}>
                  <Later />
                </Suspense>
              ),
            },
          ]}
        />
      </MemoryRouter>,
      0,
    );
    expect(text()).toBe('waiting');
    await act(async () => arrive({ default: () => <p>later page</p> }));
    expect(text()).toBe('later page');
  });
});
