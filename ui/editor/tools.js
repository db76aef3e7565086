// What the drawing tools do with pointer positions: drafts, minimum sizes, handle resizes, cursors.
import { constrain, constrainMode, handleAt, hitShape, isBox, isLine, norm, topShapeAt } from "./geometry.js";
import { toolByName } from "./consts.js";

export function updateDraft(d, p, shift, zoom) {
  if (d.type === "pen") {
    const [lx, ly] = d.points[d.points.length - 1];
    if (Math.hypot(p.x - lx, p.y - ly) >= 1.5 / zoom) d.points.push([p.x, p.y]);
  } else if (isLine(d)) {
    const q = constrain({ x: d.x1, y: d.y1 }, p, shift, "angle");
    d.x2 = q.x; d.y2 = q.y;
  } else if (isBox(d)) {
    const q = constrain({ x: d.x, y: d.y }, p, shift, constrainMode(d.type));
    d.w = q.x - d.x; d.h = q.y - d.y;
  }
}

export function normalizeBox(s) {
  if (!isBox(s)) return;
  const b = norm(s);
  s.x = b.x; s.y = b.y; s.w = b.w; s.h = b.h;
}

// Whether a finished draft is kept; a kept box comes back normalised.
export function finishDraft(d, zoom) {
  const min = 3 / zoom;
  if (d.type === "pen") return true;
  if (isLine(d)) return Math.hypot(d.x2 - d.x1, d.y2 - d.y1) >= 2 * min;
  normalizeBox(d);
  return d.w >= min && d.h >= min;
}

const OPPOSITE = { nw: ["x2", "y2"], ne: ["x1", "y2"], se: ["x1", "y1"], sw: ["x2", "y1"] };

export function resizeByHandle(s, orig, id, p, shift) {
  if (isLine(s)) {
    if (id === "p1") {
      const q = constrain({ x: orig.x2, y: orig.y2 }, p, shift, "angle");
      s.x1 = q.x; s.y1 = q.y;
    } else {
      const q = constrain({ x: orig.x1, y: orig.y1 }, p, shift, "angle");
      s.x2 = q.x; s.y2 = q.y;
    }
    return;
  }
  const b = norm(orig);
  const edges = { x1: b.x, y1: b.y, x2: b.x + b.w, y2: b.y + b.h };
  const [ax, ay] = OPPOSITE[id];
  const anchor = { x: edges[ax], y: edges[ay] };
  const q = constrain(anchor, p, shift, constrainMode(s.type));
  s.x = anchor.x; s.y = anchor.y; s.w = q.x - anchor.x; s.h = q.y - anchor.y;
}

const HANDLE_CURSOR = { nw: "nwse-resize", se: "nwse-resize", ne: "nesw-resize", sw: "nesw-resize", p1: "move", p2: "move" };

export function hoverCursor(tool, selected, shapes, p, zoom) {
  let cursor = toolByName(tool)?.cursor || "crosshair";
  const tol = 6 / zoom;
  if (selected) {
    const h = handleAt(selected, p, zoom);
    if (h) cursor = HANDLE_CURSOR[h.id];
    else if (hitShape(selected, p, tol)) cursor = "move";
  }
  if (tool === "select" && cursor === "default" && topShapeAt(shapes, p, tol)) cursor = "pointer";
  return cursor;
}

export function cloneShape(s) {
  return s.type === "pen" ? { ...s, points: s.points.map((q) => [q[0], q[1]]) } : { ...s };
}

function sameShape(a, b) {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const k of keys) {
    if (k !== "points") {
      if (a[k] !== b[k]) return false;
    } else if (a.points.length !== b.points?.length || a.points.some((q, i) => q[0] !== b.points[i][0] || q[1] !== b.points[i][1])) {
      return false;
    }
  }
  return true;
}

// History entries' copies of the shapes. Entries never change their copies, so a shape unchanged since the
// copy last taken of it shares that copy: a hundred shapes over a hundred entries make a hundred-odd copies
// rather than thousands, all kept for as long as the history.
const copies = new WeakMap();

export function snapshotShapes(list) {
  return list.map((s) => {
    const last = copies.get(s);
    if (last && sameShape(s, last)) return last;
    const c = cloneShape(s);
    copies.set(s, c);
    return c;
  });
}

// Shapes to edit from an entry's copies; each starts out sharing its copy with the entry.
export function shapesFromSnapshot(list) {
  return list.map((c) => {
    const s = cloneShape(c);
    copies.set(s, c);
    return s;
  });
}
