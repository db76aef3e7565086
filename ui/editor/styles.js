// Per-tool styles: loading from storage value by value, storing, and the style bar's model.
import { COLORS, DEFAULT_STYLES, FILLS, SIZES, STORE_STYLES, STORE_TOOL, STYLED_TOOLS, WIDTHS, isToolName } from "./consts.js";

const FILL_VALUES = FILLS.map((f) => f.value);

// A stored value replaces the default only when it is usable: bad storage never breaks a window.
function validValue(key, v) {
  switch (key) {
    case "color": return typeof v === "string" && /^#[0-9a-f]{6}$/i.test(v) ? v.toLowerCase() : undefined;
    case "width":
    case "size": return typeof v === "number" && Number.isFinite(v) && v > 0 ? v : undefined;
    case "fill": return FILL_VALUES.includes(v) ? v : undefined;
    default: return v;
  }
}

const isPlainObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

export function defaultStyles() {
  const out = {};
  for (const t of STYLED_TOOLS) out[t] = { ...DEFAULT_STYLES[t] };
  return out;
}

export function loadStyles(text) {
  let stored;
  try {
    stored = JSON.parse(text == null ? "{}" : text);
  } catch {
    return defaultStyles();
  }
  if (!isPlainObject(stored)) return defaultStyles();
  const out = {};
  for (const t of STYLED_TOOLS) {
    const style = { ...DEFAULT_STYLES[t] };
    const entry = Object.hasOwn(stored, t) ? stored[t] : undefined;
    if (isPlainObject(entry)) {
      for (const key of Object.keys(entry)) {
        if (key === "__proto__") continue;
        const v = validValue(key, entry[key]);
        if (v !== undefined) style[key] = v;
      }
    }
    out[t] = style;
  }
  return out;
}

export function loadTool(text) {
  return isToolName(text) && text !== "crop" ? text : "rect";
}

export function readStorage(storage, key) {
  try { return storage ? storage.getItem(key) : null; } catch { return null; }
}

// A failed write (quota, disabled storage) is ignored.
export function persist(storage, styles, tool) {
  try {
    storage.setItem(STORE_STYLES, JSON.stringify(styles));
    storage.setItem(STORE_TOOL, tool);
  } catch { /* keep working without storage */ }
}

export function nearestWidth(points) {
  let best = WIDTHS[0].value, bestD = Infinity;
  for (const { value } of WIDTHS) {
    const d = Math.abs(value - points);
    if (d < bestD) { best = value; bestD = d; }
  }
  return best;
}

export function sizeList(kind, value) {
  const list = [...SIZES[kind]];
  if (!list.includes(value)) { list.push(value); list.sort((a, b) => a - b); }
  return list;
}

// A style-bar group shows for exactly the kinds whose default style carries that field.
const styled = (kind, key) => Object.hasOwn(DEFAULT_STYLES, kind) && Object.hasOwn(DEFAULT_STYLES[kind], key);

// What the style bar shows for a target {kind, isShape, style-like fields} and whether we are cropping.
export function controlsModel({ cropping, target, selected, unit }) {
  const kind = target ? target.kind : null;
  const m = {
    groups: {
      color: !cropping && !!target && kind !== "blur",
      width: !cropping && styled(kind, "width"),
      fill: !cropping && styled(kind, "fill"),
      size: !cropping && styled(kind, "size"),
      delete: !cropping && !!selected,
      crop: !!cropping,
    },
  };
  if (!target) return m;
  const o = target.obj;
  const color = typeof o.color === "string" ? o.color.toLowerCase() : "";
  m.swatch = COLORS.includes(color) ? color : null;
  m.picker = color || "#ff3b30";
  m.custom = !m.swatch && color !== "";
  const div = target.isShape ? unit : 1;
  if (typeof o.width === "number") m.width = nearestWidth(o.width / div);
  if (typeof o.fill === "string") m.fill = o.fill;
  if (kind === "text" || kind === "counter") {
    m.size = Math.round(o.size / div);
    m.sizes = sizeList(kind, m.size);
  }
  return m;
}
