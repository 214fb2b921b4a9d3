// The shell's icons: the component library's icon artwork, drawn by a few lines of our own instead of the icon
// package's runtime (style injection, icon context, two-tone colours), which the first screen can do without.
// Pages built on the component library use the icon package as usual; both give the same markup. An icon
// only some later chunk shows is made there, with `icon`, so the first screen does not carry its artwork.
import ApiSvg from '@ant-design/icons-svg/es/asn/ApiOutlined';
import BookSvg from '@ant-design/icons-svg/es/asn/BookOutlined';
import BorderSvg from '@ant-design/icons-svg/es/asn/BorderOutlined';
import BulbSvg from '@ant-design/icons-svg/es/asn/BulbOutlined';
import CheckSvg from '@ant-design/icons-svg/es/asn/CheckOutlined';
import CloseSvg from '@ant-design/icons-svg/es/asn/CloseOutlined';
import DesktopSvg from '@ant-design/icons-svg/es/asn/DesktopOutlined';
import EditSvg from '@ant-design/icons-svg/es/asn/EditOutlined';
import MinusSvg from '@ant-design/icons-svg/es/asn/MinusOutlined';
import MoonSvg from '@ant-design/icons-svg/es/asn/MoonOutlined';
import ReadSvg from '@ant-design/icons-svg/es/asn/ReadOutlined';
import ReloadSvg from '@ant-design/icons-svg/es/asn/ReloadOutlined';
import RightSvg from '@ant-design/icons-svg/es/asn/RightOutlined';
import SendSvg from '@ant-design/icons-svg/es/asn/SendOutlined';
import SettingSvg from '@ant-design/icons-svg/es/asn/SettingOutlined';
import SwitcherSvg from '@ant-design/icons-svg/es/asn/SwitcherOutlined';
import type { AbstractNode, IconDefinition } from '@ant-design/icons-svg/es/types';
import { createElement, type ReactElement } from 'react';

// SVG attributes come kebab-cased ("fill-rule"); React wants them camel-cased.
const camel = (name: string) => name.replace(/-(.)/g, (_m, c: string) => c.toUpperCase());

function draw(node: AbstractNode, key: number, root?: object): ReactElement {
  const attrs: Record<string, unknown> = { key };
  for (const [name, value] of Object.entries(node.attrs)) attrs[camel(name)] = value;
  return createElement(node.tag, { ...attrs, ...root }, node.children?.map((c, i) => draw(c, i)));
}

const svgProps = { width: '1em', height: '1em', fill: 'currentColor', 'aria-hidden': 'true' };

export function icon(def: IconDefinition) {
  const node = def.icon as AbstractNode;
  return function Icon({ className }: { className?: string }) {
    return (
      <span role="img" aria-label={def.name} className={`anticon anticon-${def.name}${className ? ` ${className}` : ''}`}>
        {draw(node, 0, { ...svgProps, 'data-icon': def.name })}
      </span>
    );
  };
}

export const ApiOutlined = /* @__PURE__ */ icon(ApiSvg);
export const BookOutlined = /* @__PURE__ */ icon(BookSvg);
export const BorderOutlined = /* @__PURE__ */ icon(BorderSvg);
export const BulbOutlined = /* @__PURE__ */ icon(BulbSvg);
export const CheckOutlined = /* @__PURE__ */ icon(CheckSvg);
export const CloseOutlined = /* @__PURE__ */ icon(CloseSvg);
export const DesktopOutlined = /* @__PURE__ */ icon(DesktopSvg);
export const EditOutlined = /* @__PURE__ */ icon(EditSvg);
export const MinusOutlined = /* @__PURE__ */ icon(MinusSvg);
export const MoonOutlined = /* @__PURE__ */ icon(MoonSvg);
export const ReadOutlined = /* @__PURE__ */ icon(ReadSvg);
export const ReloadOutlined = /* @__PURE__ */ icon(ReloadSvg);
export const RightOutlined = /* @__PURE__ */ icon(RightSvg);
export const SendOutlined = /* @__PURE__ */ icon(SendSvg);
export const SettingOutlined = /* @__PURE__ */ icon(SettingSvg);
export const SwitcherOutlined = /* @__PURE__ */ icon(SwitcherSvg);
