import { useEffect, useState } from 'react';
import { emptyCatalog, loadModelCatalog, type ModelCatalog } from '../lib/modelCatalog';

// The model catalogue for a picker: empty until the stored one is read (a failed read leaves it empty).
export function useModelCatalog(): ModelCatalog {
  const [catalog, setCatalog] = useState<ModelCatalog>(emptyCatalog);
  useEffect(() => {
    let live = true;
    loadModelCatalog().then((c) => live && setCatalog(c), () => {});
    return () => {
      live = false;
    };
  }, []);
  return catalog;
}
