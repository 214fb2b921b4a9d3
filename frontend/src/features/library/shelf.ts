// Changes the library's dialogs and recycle bin make to the shelf they were opened from, loaded with them (the
// first screen does not carry them).
import type { Project } from '../../api/types';

// The shelf with a work restored from the recycle bin put back where the list's order (newest change first)
// places it, without asking for the whole list again; a work already listed is replaced in place.
export function withRestored<P extends Pick<Project, 'id' | 'updated_at'>>(list: readonly P[], restored: P): P[] {
  const rest = list.filter((p) => p.id !== restored.id);
  const at = rest.findIndex((p) => p.updated_at < restored.updated_at);
  return at < 0 ? [...rest, restored] : [...rest.slice(0, at), restored, ...rest.slice(at)];
}
