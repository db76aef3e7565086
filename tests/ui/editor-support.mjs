// Shared fixtures and helpers of the editor page tests.
import { raw, waitFor } from "./harness/index.mjs";

// Hit-test table: tolerance is 6 CSS pixels, so 6 / zoom image pixels.
const rect = (fill, width = 4) => ({ type: "rect", x: 10, y: 10, w: 100, h: 60, color: "#ff3b30", width, fill });
const ellipse = (fill) => ({ type: "ellipse", x: 0, y: 0, w: 100, h: 60, color: "#ff3b30", width: 4, fill });
export const HIT_CASES = [
  { name: "unfilled rect, on the outline", shape: rect("none"), p: { x: 10, y: 40 }, zoom: 1, hit: true },
  { name: "unfilled rect, inside away from the outline", shape: rect("none"), p: { x: 60, y: 40 }, zoom: 1, hit: false },
  { name: "unfilled rect, edge of the band", shape: rect("none"), p: { x: 2, y: 40 }, zoom: 1, hit: true },
  { name: "unfilled rect, past the band", shape: rect("none"), p: { x: 1.9, y: 40 }, zoom: 1, hit: false },
  { name: "unfilled rect at 200 %, band edge", shape: rect("none"), p: { x: 5, y: 40 }, zoom: 2, hit: true },
  { name: "unfilled rect at 200 %, past the band", shape: rect("none"), p: { x: 4.9, y: 40 }, zoom: 2, hit: false },
  { name: "filled rect, inside", shape: rect("soft"), p: { x: 60, y: 40 }, zoom: 1, hit: true },
  { name: "filled rect, within tolerance", shape: rect("solid"), p: { x: 4, y: 40 }, zoom: 1, hit: true },
  { name: "filled rect, past tolerance", shape: rect("solid"), p: { x: 3.9, y: 40 }, zoom: 1, hit: false },
  { name: "small unfilled rect, anywhere inside", shape: { ...rect("none", 3), w: 10, h: 10 }, p: { x: 15, y: 15 }, zoom: 1, hit: true },
  { name: "unfilled ellipse, on the curve", shape: ellipse("none"), p: { x: 50, y: 0 }, zoom: 1, hit: true },
  { name: "unfilled ellipse, centre", shape: ellipse("none"), p: { x: 50, y: 30 }, zoom: 1, hit: false },
  { name: "unfilled ellipse, band edge", shape: ellipse("none"), p: { x: 50, y: -7.9 }, zoom: 1, hit: true },
  { name: "unfilled ellipse, past the band", shape: ellipse("none"), p: { x: 50, y: -8.1 }, zoom: 1, hit: false },
  { name: "filled ellipse, centre", shape: ellipse("soft"), p: { x: 50, y: 30 }, zoom: 1, hit: true },
  { name: "filled ellipse, within tolerance", shape: ellipse("solid"), p: { x: 50, y: -5.9 }, zoom: 1, hit: true },
  { name: "filled ellipse, past tolerance", shape: ellipse("solid"), p: { x: 50, y: -6.1 }, zoom: 1, hit: false },
  { name: "line, within width and tolerance", shape: { type: "line", x1: 0, y1: 0, x2: 100, y2: 0, width: 4 }, p: { x: 50, y: 8 }, zoom: 1, hit: true },
  { name: "line, too far", shape: { type: "line", x1: 0, y1: 0, x2: 100, y2: 0, width: 4 }, p: { x: 50, y: 8.1 }, zoom: 1, hit: false },
  { name: "arrow, beyond its point", shape: { type: "arrow", x1: 0, y1: 0, x2: 100, y2: 0, width: 4 }, p: { x: 108, y: 0 }, zoom: 1, hit: true },
  { name: "arrow, too far beyond", shape: { type: "arrow", x1: 0, y1: 0, x2: 100, y2: 0, width: 4 }, p: { x: 108.1, y: 0 }, zoom: 1, hit: false },
  { name: "one-point pen, within t + width", shape: { type: "pen", points: [[10, 10]], width: 4 }, p: { x: 20, y: 10 }, zoom: 1, hit: true },
  { name: "one-point pen, too far", shape: { type: "pen", points: [[10, 10]], width: 4 }, p: { x: 20.1, y: 10 }, zoom: 1, hit: false },
  { name: "pen segment", shape: { type: "pen", points: [[0, 0], [10, 0]], width: 2 }, p: { x: 5, y: 7 }, zoom: 1, hit: true },
  { name: "pen segment, too far", shape: { type: "pen", points: [[0, 0], [10, 0]], width: 2 }, p: { x: 5, y: 7.1 }, zoom: 1, hit: false },
  { name: "counter, size + t/2", shape: { type: "counter", x: 50, y: 50, n: 1, size: 14 }, p: { x: 67, y: 50 }, zoom: 1, hit: true },
  { name: "counter, too far", shape: { type: "counter", x: 50, y: 50, n: 1, size: 14 }, p: { x: 67.1, y: 50 }, zoom: 1, hit: false },
  { name: "highlight, grown bounds", shape: { type: "highlight", x: 0, y: 0, w: 20, h: 10 }, p: { x: 26, y: 5 }, zoom: 1, hit: true },
  { name: "highlight, outside", shape: { type: "highlight", x: 0, y: 0, w: 20, h: 10 }, p: { x: 26.1, y: 5 }, zoom: 1, hit: false },
  { name: "blur, inside", shape: { type: "blur", x: 0, y: 0, w: 20, h: 10, cell: 7 }, p: { x: 10, y: 5 }, zoom: 1, hit: true },
  { name: "text, grown corner", shape: { type: "text", x: 0, y: 0, text: "ab", size: 20, fill: "none" }, p: { x: -6, y: -6 }, zoom: 1, hit: true },
  { name: "text, outside", shape: { type: "text", x: 0, y: 0, text: "ab", size: 20, fill: "none" }, p: { x: -6.1, y: 0 }, zoom: 1, hit: false },
];

/** RGBA bytes of w × h pixels, each from fn(x, y) → [r, g, b, a]. */
export function image(w, h, fn = () => [128, 128, 128, 255]) {
  const b = Buffer.alloc(w * h * 4);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) b.set(fn(x, y), (y * w + x) * 4);
  }
  return b;
}

// The image's rows y to y + rows (the page asks band by band), or all of it without those arguments. As
// the native side does, a band asked for with `rgb` comes as RGB when all its pixels are opaque.
export const imageRows = (bytes, width) => ({ y, rows, rgb } = {}) => {
  if (rows === undefined) return raw(bytes);
  const band = bytes.subarray(y * width * 4, (y + rows) * width * 4);
  return raw(rgb ? opaqueRgb(band) ?? band : band);
};

/** The RGB bytes of RGBA `band` when every pixel is opaque, else null. */
export function opaqueRgb(band) {
  const n = band.length / 4;
  const out = Buffer.alloc(n * 3);
  for (let i = 0; i < n; i++) {
    if (band[i * 4 + 3] !== 255) return null;
    out[i * 3] = band[i * 4];
    out[i * 3 + 1] = band[i * 4 + 1];
    out[i * 3 + 2] = band[i * 4 + 2];
  }
  return out;
}

export function editorHandlers({ width = 300, height = 200, scale = 1, title, bytes } = {}) {
  return {
    editor_info: { width, height, scale, title: title ?? `shot.png — ${width} × ${height}` },
    editor_image: imageRows(bytes ?? image(width, height), width),
    editor_show: null,
    editor_copy: () => "Copied to clipboard",
    editor_save: () => "Saved brevix-1.png",
    editor_write: () => "Saved picked.png",
    editor_pick_path: null,
    native_edit: null,
  };
}

/** Opens the editor page on an image and waits until it has laid the image out. */
export async function openEditor(pages, opts = {}) {
  const width = opts.width ?? 300, height = opts.height ?? 200;
  const h = await pages.open({
    page: "editor.html",
    viewport: opts.viewport,
    clock: opts.clock,
    context: opts.context,
    handlers: { ...editorHandlers({ ...opts, width, height }), ...(opts.handlers ?? {}) },
  });
  h.img = { w: width, h: height };
  if (opts.expectReady !== false) await ready(h);
  return h;
}

export async function ready(h) {
  await waitFor("image laid out", () => h.page.evaluate(() => document.getElementById("dims").textContent !== ""));
}

/** Page coordinates of an image point. */
export async function at(h, ix, iy) {
  const r = await h.page.evaluate(() => {
    const b = document.getElementById("cv").getBoundingClientRect();
    return { x: b.left, y: b.top, w: b.width };
  });
  const s = r.w / h.img.w;
  return { x: r.x + ix * s, y: r.y + iy * s };
}

/** Presses at the first image point, moves through the others and releases. */
export async function drag(h, points, { shift = false } = {}) {
  const m = h.page.mouse;
  const p0 = await at(h, ...points[0]);
  await m.move(p0.x, p0.y);
  if (shift) await h.page.keyboard.down("Shift");
  await m.down();
  for (const p of points.slice(1)) {
    const q = await at(h, ...p);
    await m.move(q.x, q.y, { steps: 4 });
  }
  await m.up();
  if (shift) await h.page.keyboard.up("Shift");
}

export async function click(h, ix, iy, opts) {
  const p = await at(h, ix, iy);
  await h.page.mouse.click(p.x, p.y, opts);
}

/** The on-screen canvas pixel over an image point. */
export async function screenPixel(h, ix, iy) {
  return h.page.evaluate(([x, y, w]) => {
    const c = document.getElementById("cv");
    const s = c.width / w;
    return [...c.getContext("2d").getImageData(Math.floor(x * s), Math.floor(y * s), 1, 1).data];
  }, [ix, iy, h.img.w]);
}

/** Decoded raw-image request of a recorded call: width, height and pixel lookup. */
export function decoded(call) {
  const w = Number(call.headers["x-width"]), ht = Number(call.headers["x-height"]);
  return { w, h: ht, body: call.body, px: (x, y) => [...call.body.subarray((y * w + x) * 4, (y * w + x) * 4 + 4)] };
}

/** Presses Save and returns the flattened image it sent. */
export async function saved(h) {
  const n = h.bridge.callsOf("editor_save").length;
  await h.page.click("#save");
  const call = await h.bridge.waitForCall("editor_save", { count: n + 1 });
  await h.settle();
  return decoded(call);
}

export const isRed = ([r, g, b]) => r > 200 && g < 110 && b < 110;
export const isGrey = ([r, g, b]) => Math.abs(r - 128) < 3 && Math.abs(g - 128) < 3 && Math.abs(b - 128) < 3;

export async function activeTool(h) {
  return h.page.evaluate(() => document.querySelector('#tools [aria-checked="true"]')?.dataset.tool ?? null);
}

export async function isDisabled(h, sel) {
  return h.page.evaluate((s) => document.querySelector(s).disabled, sel);
}
