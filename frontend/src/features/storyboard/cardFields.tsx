// The light fields of a list card. A card holds a dozen choices and five texts; drawn as the library's selects
// and growing text areas, each one measured its own width or height (a layout of the page each), a card took
// about a tenth of a second to draw. Here a choice shows its value as plain text until it is first pointed at or
// focused, and only then becomes the library's select (opened, when it was clicked); the texts are plain fields,
// and the text areas are measured all at once, once a frame.
import { Button, Select, Tooltip } from 'antd';
import { useLayoutEffect, useRef, type ChangeEvent, type CSSProperties, type ReactNode } from 'react';
import { useLightControl } from '../../hooks/useLightControl';

type Options = readonly { value: string; label: string }[];

interface ChoiceProps {
  // The choice's name (its accessible name and its placeholder).
  label: string;
  value: string | undefined;
  options: Options;
  onChange: (value: string | undefined) => void;
  title?: string;
  allowClear?: boolean;
  disabled?: boolean;
  style?: CSSProperties;
}

interface TagsProps {
  label: string;
  value: readonly string[];
  onChange: (values: string[]) => void;
  style?: CSSProperties;
}

const lightClass = (disabled: boolean | undefined, empty: boolean) =>
  `ant-select shot-choice light-chevron${disabled ? ' ant-select-disabled is-disabled' : ''}${empty ? ' is-empty' : ''}`;

// One value of a list (clearable when `allowClear`).
export function ShotChoice({ label, value, options, onChange, title, allowClear, disabled, style }: ChoiceProps) {
  const { live, light } = useLightControl();
  if (live && !disabled) {
    const select = (
      <Select
        size="small"
        aria-label={label}
        placeholder={label}
        allowClear={allowClear}
        value={value || undefined}
        options={options as { value: string; label: string }[]}
        onChange={(v?: string | null) => onChange(v ?? undefined)}
        defaultOpen={live === 'open'}
        autoFocus
        style={style}
      />
    );
    return title ? <Tooltip title={title}>{select}</Tooltip> : select;
  }
  const shown = value ? (options.find((o) => o.value === value)?.label ?? value) : '';
  return (
    <div className={lightClass(disabled, !shown)} style={style} title={title} role="combobox" aria-expanded={false} aria-disabled={disabled || undefined} {...light(disabled)}>
      <span className="shot-choice-value" aria-label={label}>
        {shown || label}
      </span>
    </div>
  );
}

// A list of free names (typed names become tags).
export function ShotTags({ label, value, onChange, style }: TagsProps) {
  const { live, light } = useLightControl();
  if (live) {
    return (
      <Select
        size="small"
        mode="tags"
        aria-label={label}
        placeholder={label}
        value={value as string[]}
        onChange={onChange}
        defaultOpen={live === 'open'}
        autoFocus
        style={style}
      />
    );
  }
  return (
    <div className={lightClass(false, value.length === 0)} style={style} role="combobox" aria-expanded={false} {...light()}>
      <span className="shot-choice-value shot-choice-tags" aria-label={label}>
        {value.length === 0 ? label : value.map((name, i) => <span key={i} className="shot-choice-tag">{name}</span>)}
      </span>
    </div>
  );
}

interface TextProps {
  label: string;
  placeholder: string;
  value: string;
  onChange: (e: ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) => void;
  onBlur: () => void;
}

// A one-line text with a short word before it.
export function ShotInput({ prefix, ...p }: TextProps & { prefix: string }) {
  return (
    <label className="shot-input">
      <span className="shot-input-prefix">{prefix}</span>
      <input aria-label={p.label} placeholder={p.placeholder} value={p.value} onChange={p.onChange} onBlur={p.onBlur} />
    </label>
  );
}

// Text areas waiting for their height: all of them are measured in one pass a frame (their heights set back to
// their first rows, then every content height read in one layout, then every height written).
const waiting = new Set<HTMLTextAreaElement>();
let frame = 0;

function measureAll() {
  frame = 0;
  const areas = [...waiting].filter((el) => el.isConnected);
  waiting.clear();
  for (const el of areas) el.style.height = '';
  const heights = areas.map((el) => el.scrollHeight + el.offsetHeight - el.clientHeight);
  areas.forEach((el, i) => (el.style.height = `${heights[i]}px`));
}

function measureSoon(el: HTMLTextAreaElement) {
  waiting.add(el);
  if (!frame) frame = typeof requestAnimationFrame === 'function' ? requestAnimationFrame(measureAll) : (setTimeout(measureAll, 16) as unknown as number);
}

// A text area as tall as its text, from `minRows` to `maxRows` lines (a scroll bar past that).
export function ShotTextArea({ minRows, maxRows, ...p }: TextProps & { minRows: number; maxRows: number }) {
  const ref = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    if (ref.current) measureSoon(ref.current);
  }, [p.value]);
  return (
    <textarea
      ref={ref}
      className="shot-textarea"
      rows={minRows}
      style={{ maxHeight: `calc(${maxRows} * var(--shot-line) + var(--shot-area-edges))` }}
      aria-label={p.label}
      placeholder={p.placeholder}
      value={p.value}
      onChange={p.onChange}
      onBlur={p.onBlur}
    />
  );
}

// A small icon button named by its tooltip.
export function ToolButton({ label, icon, disabled, onClick }: { label: string; icon: ReactNode; disabled?: boolean; onClick: () => void }) {
  return <Button size="small" type="text" title={label} aria-label={label} icon={icon} disabled={disabled} onClick={onClick} />;
}
