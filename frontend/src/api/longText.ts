// A long text handed to a command without being made into one string: the loopback transport writes it into
// the request a slice at a time, and any other way of sending arguments as JSON gets the whole text. The
// editor's document is such a source (it is never changed in place, so a save that is written later still
// sends the text it was started with).
export interface TextSource {
  readonly length: number;
  sliceString(from: number, to?: number): string;
  toString(): string;
}

export class LongText {
  constructor(readonly source: TextSource) {}

  get length(): number {
    return this.source.length;
  }

  slice(from: number, to: number): string {
    return this.source.sliceString(from, to);
  }

  toString(): string {
    return this.source.toString();
  }

  toJSON(): string {
    return this.source.toString();
  }
}
