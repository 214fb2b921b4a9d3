import { describe, expect, it } from 'vitest';
import { pageTests } from '../../../test/mount';
import { shotRecord } from '../../../test/records';
import { ShotTimeline } from './ShotTimeline';

const page = pageTests();

// 300 shots without pictures: the strip reads none.
const shots = Array.from({ length: 300 }, (_, i) => shotRecord(i + 1, { status: 'pending', image_path: null }));
const none = () => {};

const timeline = (focusId: number) => <ShotTimeline shots={shots} focusId={focusId} onSelect={none} onAdd={none} onReorder={none} />;

const drawn = (el: HTMLElement) => [...el.querySelectorAll<HTMLElement>('.studio-thumb[data-index]')].map((t) => Number(t.dataset.index));

// Where the strip's children put the add tile: tiles are 64 px wide, 8 px apart, spacers as wide as they say.
function addTileAt(el: HTMLElement): number {
  const strip = el.querySelector('.studio-timeline-strip')!;
  let x = 0;
  for (const child of [...strip.children]) {
    if (child.classList.contains('studio-thumb-add')) return x;
    x += (child.classList.contains('studio-timeline-spacer') ? parseFloat((child as HTMLElement).style.width) : 64) + 8;
  }
  throw new Error('no add tile');
}

describe('the studio timeline of a long chapter', () => {
  it('draws a screenful of tiles in order, the strip as wide as every tile, and the focused far tile comes in', async () => {
    const el = await page.render(timeline(shots[0].id));
    const first = drawn(el);
    expect(first[0]).toBe(0);
    expect(first.length).toBeGreaterThanOrEqual(12);
    expect(first.length).toBeLessThan(40);
    expect(first).toEqual(first.map((_, k) => k));
    expect(addTileAt(el)).toBe(300 * 72);
    expect(el.querySelector('.studio-timeline-count')!.textContent).toBe('已完成 0 / 300');

    // A focus far along the chapter scrolls the strip to it; its tile and its neighbours are drawn, no more.
    await page.rerender(timeline(shots[250].id));
    const strip = el.querySelector<HTMLElement>('.studio-timeline-strip')!;
    expect(strip.scrollLeft).toBeGreaterThan(200 * 72);
    strip.dispatchEvent(new Event('scroll'));
    await page.rerender(timeline(shots[250].id));
    const later = drawn(el);
    expect(later).toContain(250);
    expect(later.length).toBeLessThan(40);
    expect(el.querySelector('.studio-thumb.is-focused')!.getAttribute('data-shot-id')).toBe(String(shots[250].id));
    expect(addTileAt(el)).toBe(300 * 72);
  });
});
