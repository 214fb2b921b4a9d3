// A page's header: its title and one line under it, on a strip that moves the window.
import type { ReactNode } from 'react';
import { dragWindow } from '../lib/dragWindow';

export function PageHeader({ title, line, children }: { title: ReactNode; line?: ReactNode; children?: ReactNode }) {
  return (
    <header className="page-header" onMouseDown={dragWindow}>
      <div className="page-header-text">
        <h1>{title}</h1>
        {line && <div className="page-header-line">{line}</div>}
      </div>
      {children}
    </header>
  );
}
