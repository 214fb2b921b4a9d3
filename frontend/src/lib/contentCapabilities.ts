// What each kind of work supports: read by the rail (in the shell) and by the pages. The kinds' labels and
// topic tables are in contentTypes.ts, which the shell does not load.
export type ContentType = 'novel' | 'science_video' | 'product' | 'course' | 'kids';

export interface ContentCapabilities {
  hasStoryBible: boolean;
  hasImageGen: boolean;
  hasStockFootage: boolean;
}

const CAPABILITIES: Record<ContentType, ContentCapabilities> = {
  novel: { hasStoryBible: true, hasImageGen: true, hasStockFootage: false },
  kids: { hasStoryBible: true, hasImageGen: true, hasStockFootage: false },
  science_video: { hasStoryBible: false, hasImageGen: true, hasStockFootage: true },
  course: { hasStoryBible: false, hasImageGen: true, hasStockFootage: true },
  product: { hasStoryBible: false, hasImageGen: false, hasStockFootage: true },
};

export function isContentType(type: string | null | undefined): type is ContentType {
  return !!type && Object.prototype.hasOwnProperty.call(CAPABILITIES, type);
}

export function contentCapabilities(type?: string | null): ContentCapabilities {
  return isContentType(type) ? CAPABILITIES[type] : CAPABILITIES.novel;
}
export const usesStockFootage = (type?: string | null) => contentCapabilities(type).hasStockFootage;
export const supportsImageGen = (type?: string | null) => contentCapabilities(type).hasImageGen;
export const isNonNovel = (type?: string | null) => !!type && type !== 'novel';
