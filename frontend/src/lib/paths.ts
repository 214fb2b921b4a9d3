// File paths as the pages show and pick them.

// The last segment of a path; backslashes count as slashes (paths typed on or copied from Windows).
export function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/);
  for (let i = parts.length - 1; i >= 0; i--) if (parts[i]) return parts[i];
  return '';
}

// The paths an open dialog answered: none when it was cancelled, one or several otherwise.
export function chosenPaths(answer: string | string[] | null | undefined): string[] {
  if (!answer) return [];
  return (Array.isArray(answer) ? answer : [answer]).filter((p) => typeof p === 'string' && p !== '');
}
