// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { StoryboardShot } from '../api/types';
import { ShotEditBook } from './shotEdits';

const shot = (over: Partial<StoryboardShot> = {}) => ({ id: 1, scene: '旧场景', shot_type: '中景', ...over }) as StoryboardShot;

describe('ShotEditBook', () => {
  it('keeps a stored edit above a list asked before its save, and drops it for a list asked after', () => {
    const book = new ShotEditBook();
    book.edit(1, { scene: '码头' });
    const askedBefore = book.ask();
    const sent = book.take(1)!;
    expect(sent).toEqual({ scene: '码头' });
    book.settle(1, sent, true);
    // The old answer arrives after the save: the new text stays.
    expect(book.one(shot(), askedBefore).scene).toBe('码头');
    // A list asked after the save is believed, also when someone else changed the field since.
    const askedAfter = book.ask();
    expect(book.one(shot({ scene: '别处改的' }), askedAfter).scene).toBe('别处改的');
    expect(book.one(shot(), askedBefore).scene).toBe('旧场景');
  });

  it('keeps typed and in-flight text above every list, and sends only what waits', () => {
    const book = new ShotEditBook();
    book.edit(1, { scene: '码' });
    expect(book.waitingIds()).toEqual([1]);
    const sent = book.take(1)!;
    expect(book.take(1)).toBeNull();
    expect(book.waiting(1)).toBe(false);
    // Typed on while the save is out: both texts are shown above any list, the newest wins.
    book.edit(1, { scene: '码头' });
    expect(book.one(shot(), book.ask() + 100).scene).toBe('码头');
    book.settle(1, sent, true);
    expect(book.waiting(1)).toBe(true);
    expect(book.take(1)).toEqual({ scene: '码头' });
  });

  it('knows what the page believed each sent field held: the shot as shown, then what the page sent or stored', () => {
    const book = new ShotEditBook();
    // Typed in several steps: the base is the shot as shown before the first.
    book.edit(1, { scene: '码' }, shot());
    book.edit(1, { scene: '码头' }, shot({ scene: '码' }));
    const first = book.take(1)!;
    expect(book.bases(1, first)).toEqual({ scene: '旧场景' });
    // Typed on while that save is out: it goes after it, over the text it sends.
    book.edit(1, { scene: '码头边' }, shot({ scene: '码头' }));
    book.settle(1, first, true);
    const second = book.take(1)!;
    expect(book.bases(1, second)).toEqual({ scene: '码头' });
    book.settle(1, second, true);
    // A field changed later starts from what was stored; one never shown has no base.
    book.edit(1, { scene: '渡口' }, shot({ scene: '码头边' }));
    book.edit(1, { shot_type: '特写' });
    const third = book.take(1)!;
    expect(book.bases(1, third)).toEqual({ scene: '码头边' });
  });

  it('puts a failed save back to wait, unless typed over meanwhile', () => {
    const book = new ShotEditBook();
    book.edit(1, { scene: 'A', shot_type: '特写' });
    const sent = book.take(1)!;
    book.edit(1, { scene: 'B' });
    book.settle(1, sent, false);
    expect(book.take(1)).toEqual({ scene: 'B', shot_type: '特写' });
    expect(book.one(shot(), 0)).toMatchObject({ scene: 'B', shot_type: '特写' });
  });
});
