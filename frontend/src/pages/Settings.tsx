// The settings page: one scrolling column of sections with their list on the left. The list follows the scroll
// (the topmost section in the upper part of the column is the active one) and scrolls to a section on a click;
// a page sent here to configure a provider lands on "AI 配置".
import ApiSvg from '@ant-design/icons-svg/es/asn/ApiOutlined';
import InfoCircleSvg from '@ant-design/icons-svg/es/asn/InfoCircleOutlined';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useLocation } from '../lib/router';
import { icon } from '../components/icons';
import { AboutSection } from '../features/settings/AboutSection';
import { ProviderSection } from '../features/settings/ProviderSection';
import { activeAfterChange, sectionShows, SPY_THRESHOLDS, type SectionKey } from '../features/settings/sections';
import '../features/settings/settings.css';
import { dragWindow } from '../lib/dragWindow';

const ApiOutlined = icon(ApiSvg);
const InfoCircleOutlined = icon(InfoCircleSvg);

interface Section {
  key: SectionKey;
  title: string;
  icon: ReactNode;
  body: () => ReactNode;
}

const SECTIONS: Section[] = [
  { key: 'provider', title: 'AI 配置', icon: <ApiOutlined />, body: () => <ProviderSection /> },
  { key: 'about', title: '关于', icon: <InfoCircleOutlined />, body: () => <AboutSection /> },
];
const ORDER = SECTIONS.map((s) => s.key);

// A click's smooth scroll, and the one to the provider section on arrival, must not move the highlight.
const CLICK_QUIET_MS = 600;
const ARRIVAL_SCROLL_DELAY_MS = 150;
const ARRIVAL_QUIET_MS = 1000;

export function SettingsPage() {
  const location = useLocation();
  const providerKind = (location.state as { providerKind?: unknown } | null)?.providerKind;
  const arriving = typeof providerKind === 'string' && providerKind !== '';

  const [active, setActive] = useState<SectionKey>('provider');
  const body = useRef<HTMLDivElement>(null);
  const sectionEls = useRef<Partial<Record<SectionKey, HTMLElement | null>>>({});
  const quiet = useRef(false);
  const quietTimer = useRef<number | null>(null);
  const arrivalTimer = useRef<number | null>(null);
  // Which sections are in the watched part of the column, as the observer last told.
  const seen = useRef(new Map<SectionKey, boolean>());

  const quietFor = (ms: number) => {
    quiet.current = true;
    if (quietTimer.current !== null) window.clearTimeout(quietTimer.current);
    quietTimer.current = window.setTimeout(() => {
      quiet.current = false;
      quietTimer.current = null;
      // A scroll by hand during the quiet time was not followed: catch up with where the column is now.
      const next = activeAfterChange(ORDER, seen.current);
      if (next) setActive(next);
    }, ms);
  };

  // Scroll-spy over the column, its lower 55 % left out; a section counts once it covers a real share of it.
  useEffect(() => {
    const root = body.current;
    if (!root || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver(
      (entries) => {
        for (const e of entries)
          seen.current.set((e.target as HTMLElement).dataset.section as SectionKey, sectionShows(e));
        if (quiet.current) return;
        const next = activeAfterChange(ORDER, seen.current);
        if (next) setActive(next);
      },
      { root, rootMargin: '0px 0px -55% 0px', threshold: SPY_THRESHOLDS },
    );
    for (const key of ORDER) {
      const el = sectionEls.current[key];
      if (el) observer.observe(el);
    }
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (!arriving) return;
    setActive('provider');
    quiet.current = true;
    arrivalTimer.current = window.setTimeout(() => {
      arrivalTimer.current = null;
      sectionEls.current.provider?.scrollIntoView({ behavior: 'smooth', block: 'start' });
      quietFor(ARRIVAL_QUIET_MS);
    }, ARRIVAL_SCROLL_DELAY_MS);
    return () => {
      if (arrivalTimer.current !== null) window.clearTimeout(arrivalTimer.current);
    };
  }, [arriving, location.key]);

  useEffect(
    () => () => {
      if (quietTimer.current !== null) window.clearTimeout(quietTimer.current);
    },
    [],
  );

  const goTo = (key: SectionKey) => {
    setActive(key);
    const root = body.current;
    const el = sectionEls.current[key];
    if (root && el) {
      const top = el.getBoundingClientRect().top - root.getBoundingClientRect().top + root.scrollTop;
      root.scrollTo({ top, behavior: 'smooth' });
    }
    quietFor(CLICK_QUIET_MS);
  };

  const current = SECTIONS.find((s) => s.key === active);

  return (
    <div className="settings-page">
      <nav className="settings-nav" aria-label="设置">
        <div className="settings-nav-head" onMouseDown={dragWindow}>
          设置
        </div>
        {SECTIONS.map((s) => (
          <button
            key={s.key}
            type="button"
            className={`settings-nav-item${s.key === active ? ' active' : ''}`}
            aria-current={s.key === active ? 'true' : undefined}
            onClick={() => goTo(s.key)}
          >
            {s.icon}
            <span>{s.title}</span>
          </button>
        ))}
      </nav>
      <div className="settings-main">
        <header className="settings-head" onMouseDown={dragWindow}>
          {current ? `设置 · ${current.title}` : '设置'}
        </header>
        <div className="settings-body" ref={body}>
          {SECTIONS.map((s) => (
            <section
              key={s.key}
              data-section={s.key}
              className="settings-section"
              aria-label={s.title}
              ref={(el) => {
                sectionEls.current[s.key] = el;
              }}
            >
              <h2 className="settings-section-title">
                {s.icon} {s.title}
              </h2>
              {s.body()}
            </section>
          ))}
        </div>
      </div>
    </div>
  );
}
