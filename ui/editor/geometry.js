// Shape geometry and hit tests, in image pixels. No DOM: text width comes from an injected measurer.
import { FONT_FAMILY } from "./consts.js";

export const BOX_KINDS = new Set(["rect", "ellipse", "highlight", "blur"]);
export const LINE_KINDS = new Set(["arrow", "line"]);
export const isBox = (s) => BOX_KINDS.has(s.type);
export const isLine = (s) => LINE_KINDS.has(s.type);

let measureText = (text, font) => {
  const px = parseFloat(/(\d+(?:\.\d+)?)px/.exec(font)?.[1] ?? "10");
  return text.length * px * 0.55;
};

// The page hands in a canvas-backed measurer; tests may hand in a fixed one.
export function setMeasurer(fn) { measureText = fn; }

export const textFont = (size, weight = 600) => `${weight} ${size}px ${FONT_FAMILY}`;

export function norm(s) {
  return {
    x: Math.min(s.x, s.x + s.w), y: Math.min(s.y, s.y + s.h),
    w: Math.abs(s.w), h: Math.abs(s.h),
  };
}

export function textMetrics(s) {
  const font = textFont(s.size);
  const lines = String(s.text).split("\n");
  let w = 1;
  for (const line of lines) w = Math.max(w, measureText(line, font));
  const lineHeight = 1.25 * s.size;
  return { lines, w, lineHeight, h: lines.length * lineHeight, pad: s.fill === "none" ? 0 : 0.35 * s.size, font };
}

export function bounds(s) {
  if (isBox(s)) return norm(s);
  if (isLine(s)) {
    return { x: Math.min(s.x1, s.x2), y: Math.min(s.y1, s.y2), w: Math.abs(s.x2 - s.x1), h: Math.abs(s.y2 - s.y1) };
  }
  if (s.type === "pen") {
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (const [px, py] of s.points) {
      x0 = Math.min(x0, px); y0 = Math.min(y0, py); x1 = Math.max(x1, px); y1 = Math.max(y1, py);
    }
    return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
  }
  if (s.type === "text") {
    const m = textMetrics(s);
    return { x: s.x - m.pad, y: s.y - m.pad, w: m.w + 2 * m.pad, h: m.h + 2 * m.pad };
  }
  if (s.type === "counter") return { x: s.x - s.size, y: s.y - s.size, w: 2 * s.size, h: 2 * s.size };
  return { x: 0, y: 0, w: 0, h: 0 };
}

function rgb(hex) {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(String(hex));
  return m ? [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)] : [0, 0, 0];
}

export function isLight(hex) {
  const [r, g, b] = rgb(hex);
  return (0.299 * r + 0.587 * g + 0.114 * b) / 255 > 0.62;
}

// Text drawn on a solid patch of this colour stays readable.
export const inkOn = (hex) => (isLight(hex) ? "#111" : "#fff");

export function withAlpha(hex, a) {
  const [r, g, b] = rgb(hex);
  return `rgba(${r}, ${g}, ${b}, ${a})`;
}

export function segDist(px, py, ax, ay, bx, by) {
  const dx = bx - ax, dy = by - ay;
  const len2 = dx * dx + dy * dy;
  let t = 0;
  if (len2 > 0) t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / len2));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

const inBox = (p, b, grow) =>
  p.x >= b.x - grow && p.x <= b.x + b.w + grow && p.y >= b.y - grow && p.y <= b.y + b.h + grow;

export function hitShape(s, p, t) {
  switch (s.type) {
    case "rect": {
      const b = norm(s);
      if (s.fill !== "none") return inBox(p, b, t);
      const e = t + s.width / 2;
      if (!inBox(p, b, e)) return false;
      if (b.w - 2 * e <= 0 || b.h - 2 * e <= 0) return true;
      return !inBox(p, b, -e);
    }
    case "ellipse": {
      const b = norm(s);
      const rx = b.w / 2, ry = b.h / 2;
      if (rx < 1 || ry < 1) return inBox(p, b, t);
      const d = Math.hypot((p.x - (b.x + rx)) / rx, (p.y - (b.y + ry)) / ry);
      const rmin = Math.min(rx, ry);
      if (s.fill !== "none") return d <= 1 + t / rmin;
      return Math.abs(d - 1) * rmin <= t + s.width / 2;
    }
    case "arrow":
    case "line":
      return segDist(p.x, p.y, s.x1, s.y1, s.x2, s.y2) <= t + s.width / 2;
    case "pen": {
      const pts = s.points;
      if (pts.length === 1) return Math.hypot(p.x - pts[0][0], p.y - pts[0][1]) <= t + s.width;
      for (let i = 1; i < pts.length; i++) {
        if (segDist(p.x, p.y, pts[i - 1][0], pts[i - 1][1], pts[i][0], pts[i][1]) <= t + s.width / 2) return true;
      }
      return false;
    }
    case "counter":
      return Math.hypot(p.x - s.x, p.y - s.y) <= s.size + t / 2;
    default:
      return inBox(p, bounds(s), t);
  }
}

export function topShapeAt(shapes, p, t) {
  for (let i = shapes.length - 1; i >= 0; i--) if (hitShape(shapes[i], p, t)) return shapes[i];
  return null;
}

export function handles(s) {
  if (isBox(s)) {
    const b = norm(s);
    return [
      { id: "nw", x: b.x, y: b.y }, { id: "ne", x: b.x + b.w, y: b.y },
      { id: "se", x: b.x + b.w, y: b.y + b.h }, { id: "sw", x: b.x, y: b.y + b.h },
    ];
  }
  if (isLine(s)) return [{ id: "p1", x: s.x1, y: s.y1 }, { id: "p2", x: s.x2, y: s.y2 }];
  return [];
}

export function handleAt(s, p, zoom) {
  const r = 7 / zoom;
  return handles(s).find((h) => Math.abs(h.x - p.x) <= r && Math.abs(h.y - p.y) <= r) || null;
}

export function translate(s, dx, dy) {
  if (isLine(s)) { s.x1 += dx; s.y1 += dy; s.x2 += dx; s.y2 += dy; }
  else if (s.type === "pen") s.points = s.points.map(([x, y]) => [x + dx, y + dy]);
  else { s.x += dx; s.y += dy; }
}

// Shift constraint from an anchor: "square" keeps both offsets equal, "angle" snaps to 45° steps.
export function constrain(anchor, p, shift, mode) {
  if (!shift) return { x: p.x, y: p.y };
  const dx = p.x - anchor.x, dy = p.y - anchor.y;
  if (mode === "square") {
    const d = Math.max(Math.abs(dx), Math.abs(dy));
    return { x: anchor.x + (dx < 0 ? -d : d), y: anchor.y + (dy < 0 ? -d : d) };
  }
  const len = Math.hypot(dx, dy);
  const step = Math.PI / 4;
  const a = Math.round(Math.atan2(dy, dx) / step) * step;
  return { x: anchor.x + len * Math.cos(a), y: anchor.y + len * Math.sin(a) };
}

export const constrainMode = (type) => (type === "rect" || type === "ellipse" ? "square" : "angle");

export function nextCounterN(shapes) {
  let n = 0;
  for (const s of shapes) if (s.type === "counter") n = Math.max(n, s.n);
  return n + 1;
}

export function blurCell(unit) { return Math.max(4, Math.round(7 * unit)); }

// New shape of a drawing tool (or counter) at p; widths and sizes are points times unit.
export function newShape(tool, p, style, unit, shapes = []) {
  switch (tool) {
    case "rect":
    case "ellipse":
      return { type: tool, x: p.x, y: p.y, w: 0, h: 0, color: style.color, width: style.width * unit, fill: style.fill };
    case "highlight":
      return { type: "highlight", x: p.x, y: p.y, w: 0, h: 0, color: style.color };
    case "blur":
      return { type: "blur", x: p.x, y: p.y, w: 0, h: 0, cell: blurCell(unit) };
    case "arrow":
    case "line":
      return { type: tool, x1: p.x, y1: p.y, x2: p.x, y2: p.y, color: style.color, width: style.width * unit };
    case "pen":
      return { type: "pen", points: [[p.x, p.y]], color: style.color, width: style.width * unit };
    case "counter":
      return { type: "counter", x: p.x, y: p.y, n: nextCounterN(shapes), color: style.color, size: style.size * unit };
    case "text":
      return {
        type: "text", x: p.x, y: p.y - 0.6 * style.size * unit, text: "",
        color: style.color, size: style.size * unit, fill: style.fill,
      };
    default:
      return null;
  }
}

export function arrowHead(len, width, unit) {
  const head = Math.min(0.6 * len, Math.max(3.4 * width, 9 * unit));
  return { head, half: 0.55 * head };
}

// Pixelation grid. The region is clipped to the image first, so no block straddles the edge and comes
// out partly transparent over sharp pixels.
export function blurGrid(s, imgW, imgH) {
  const b = norm(s);
  let x = Math.round(b.x), y = Math.round(b.y);
  let x2 = x + Math.round(b.w), y2 = y + Math.round(b.h);
  if (Math.round(b.w) < 1 || Math.round(b.h) < 1) return null;
  x = Math.max(0, x); y = Math.max(0, y);
  x2 = Math.min(imgW, x2); y2 = Math.min(imgH, y2);
  const w = x2 - x, h = y2 - y;
  if (w < 1 || h < 1) return null;
  const c = s.cell;
  return { x, y, w, h, c, sw: Math.max(1, Math.ceil(w / c)), sh: Math.max(1, Math.ceil(h / c)) };
}

// Crop rectangle helpers.
export const clampPoint = (p, w, h) => ({ x: Math.max(0, Math.min(w, p.x)), y: Math.max(0, Math.min(h, p.y)) });

export function cropUsable(crop) {
  if (!crop) return false;
  const b = norm(crop);
  return b.w >= 2 && b.h >= 2;
}

export function cropLabel(crop) {
  if (!cropUsable(crop)) return "Drag the area to keep";
  const b = norm(crop);
  return `${Math.round(b.w)} × ${Math.round(b.h)} px`;
}

export function cropApplyRect(crop, imgW, imgH) {
  const b = norm(crop);
  const cx = (v) => Math.round(Math.max(0, Math.min(imgW, v)));
  const cy = (v) => Math.round(Math.max(0, Math.min(imgH, v)));
  const x = cx(b.x), y = cy(b.y);
  return { x, y, w: cx(b.x + b.w) - x, h: cy(b.y + b.h) - y };
}
