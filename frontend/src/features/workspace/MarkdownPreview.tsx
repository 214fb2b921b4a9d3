// The chapter text rendered as Markdown, single line breaks kept as line breaks. Chapter text comes from imports,
// AI providers and MCP clients, so it is never HTML: raw HTML in it is dropped, only the plain elements of
// prose are drawn, and a link keeps its target only for http, https and mailto.
import type { MouseEvent } from 'react';
import Markdown, { type Components } from 'react-markdown';
import remarkBreaks from 'remark-breaks';
import { safeUrl } from './model';

const ALLOWED = ['p', 'br', 'blockquote', 'h1', 'h2', 'h3', 'strong', 'em', 'ul', 'ol', 'li', 'hr', 'a'];

// A link in the preview is not followed: a click anywhere in the preview goes back to editing.
const stop = (e: MouseEvent) => e.preventDefault();
const components: Components = {
  a: ({ href, children }) => (
    <a href={href || undefined} onClick={stop} rel="noreferrer noopener">
      {children}
    </a>
  ),
};

export function MarkdownPreview({ text }: { text: string }) {
  return (
    <Markdown
      remarkPlugins={[remarkBreaks]}
      skipHtml
      allowedElements={ALLOWED}
      unwrapDisallowed
      urlTransform={safeUrl}
      components={components}
    >
      {text}
    </Markdown>
  );
}
