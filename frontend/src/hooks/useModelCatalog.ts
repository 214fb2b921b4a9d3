import { emptyCatalog, loadModelCatalog, type ModelCatalog } from '../lib/modelCatalog';
import { useLoad } from './useLoad';

const EMPTY: ModelCatalog = emptyCatalog();

// The model catalogue for a picker: empty until the stored one is read (a failed read leaves it empty).
export function useModelCatalog(): ModelCatalog {
  return useLoad(loadModelCatalog, [], { initial: EMPTY, report: false }).data ?? EMPTY;
}
