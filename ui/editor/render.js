// Drawing: one routine for the screen and for the full-resolution output.
import { ACCENT, FONT_FAMILY, IMAGE_BANDS_AHEAD } from "./consts.js";
import {
  arrowHead, blurGrid, bounds, handles, inkOn, isLight, isLine, norm, textMetrics, withAlpha,
} from "./geometry.js";

export const makeCanvas = (w, h) => {
  const c = document.createElement("canvas");
  c.width = w; c.height = h;
  return c;
};

function roundRectPath(ctx, x, y, w, h, r) {
  ctx.beginPath();
  if (ctx.roundRect) { ctx.roundRect(x, y, w, h, r); return; }
  const rr = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.moveTo(x + rr, y);
  ctx.arcTo(x + w, y, x + w, y + h, rr);
  ctx.arcTo(x + w, y + h, x, y + h, rr);
  ctx.arcTo(x, y + h, x, y, rr);
  ctx.arcTo(x, y, x + w, y, rr);
  ctx.closePath();
}

function fillFor(s) {
  return s.fill === "solid" ? s.color : withAlpha(s.color, 0.25);
}

function drawArrowOrLine(ctx, s, unit) {
  const dx = s.x2 - s.x1, dy = s.y2 - s.y1;
  const len = Math.hypot(dx, dy);
  if (len < 0.5) return;
  ctx.strokeStyle = s.color;
  ctx.lineWidth = s.width;
  if (s.type === "line") {
    ctx.beginPath(); ctx.moveTo(s.x1, s.y1); ctx.lineTo(s.x2, s.y2); ctx.stroke();
    return;
  }
  const ux = dx / len, uy = dy / len;
  const { head, half } = arrowHead(len, s.width, unit);
  const bx = s.x2 - ux * head, by = s.y2 - uy * head;
  ctx.beginPath();
  ctx.moveTo(s.x2, s.y2);
  ctx.lineTo(bx - uy * half, by + ux * half);
  ctx.lineTo(bx + uy * half, by - ux * half);
  ctx.closePath();
  ctx.fillStyle = s.color;
  ctx.fill();
  ctx.lineWidth = Math.max(1, 0.5 * s.width);
  ctx.stroke();
  ctx.lineWidth = s.width;
  ctx.beginPath();
  ctx.moveTo(s.x1, s.y1);
  ctx.lineTo(s.x2 - ux * 0.8 * head, s.y2 - uy * 0.8 * head);
  ctx.stroke();
}

function drawPen(ctx, s) {
  const p = s.points;
  ctx.strokeStyle = s.color;
  ctx.lineWidth = s.width;
  ctx.beginPath();
  ctx.moveTo(p[0][0], p[0][1]);
  if (p.length === 1) ctx.lineTo(p[0][0] + 0.01, p[0][1]);
  else if (p.length === 2) ctx.lineTo(p[1][0], p[1][1]);
  else {
    for (let i = 1; i < p.length - 1; i++) {
      ctx.quadraticCurveTo(p[i][0], p[i][1], (p[i][0] + p[i + 1][0]) / 2, (p[i][1] + p[i + 1][1]) / 2);
    }
    ctx.lineTo(p[p.length - 1][0], p[p.length - 1][1]);
  }
  ctx.stroke();
}

function drawBlur(ctx, s, env) {
  const b = env.base;
  const g = blurGrid(s, b.width, b.height);
  if (!g) return;
  const small = makeCanvas(g.sw, g.sh);
  const sctx = small.getContext("2d");
  sctx.imageSmoothingEnabled = true;
  sctx.imageSmoothingQuality = "high";
  sctx.drawImage(b.src, b.x + g.x, b.y + g.y, g.w, g.h, 0, 0, g.sw, g.sh);
  ctx.beginPath();
  ctx.rect(g.x, g.y, g.w, g.h);
  ctx.clip();
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(small, 0, 0, g.sw, g.sh, g.x, g.y, g.sw * g.c, g.sh * g.c);
}

function drawText(ctx, s) {
  const m = textMetrics(s);
  const light = isLight(s.color);
  if (s.fill !== "none") {
    ctx.fillStyle = s.fill === "solid" ? s.color : "rgba(255,255,255,0.94)";
    roundRectPath(ctx, s.x - m.pad, s.y - m.pad, m.w + 2 * m.pad, m.h + 2 * m.pad, 0.3 * s.size);
    ctx.fill();
  }
  ctx.font = m.font;
  ctx.textBaseline = "top";
  m.lines.forEach((line, i) => {
    const ty = s.y + 0.125 * s.size + i * m.lineHeight;
    if (s.fill === "none") {
      ctx.strokeStyle = light ? "rgba(0,0,0,0.85)" : "rgba(255,255,255,0.95)";
      ctx.lineWidth = Math.max(2, 0.16 * s.size);
      ctx.strokeText(line, s.x, ty);
      ctx.fillStyle = s.color;
    } else if (s.fill === "soft") ctx.fillStyle = s.color;
    else ctx.fillStyle = inkOn(s.color);
    ctx.fillText(line, s.x, ty);
  });
}

function drawCounter(ctx, s) {
  const r = s.size;
  ctx.beginPath();
  ctx.arc(s.x, s.y, r, 0, Math.PI * 2);
  ctx.fillStyle = s.color;
  ctx.fill();
  ctx.strokeStyle = "rgba(255,255,255,0.95)";
  ctx.lineWidth = Math.max(1.5, 0.14 * r);
  ctx.stroke();
  ctx.font = `700 ${s.n < 10 ? r * 1.15 : r * 0.95}px ${FONT_FAMILY}`;
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillStyle = inkOn(s.color);
  ctx.fillText(String(s.n), s.x, s.y + 0.06 * r);
}

// env: {base, unit}
export function drawShape(ctx, s, env) {
  ctx.save();
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  try {
    switch (s.type) {
      case "rect": {
        const b = norm(s);
        if (s.fill !== "none") { ctx.fillStyle = fillFor(s); ctx.fillRect(b.x, b.y, b.w, b.h); }
        ctx.strokeStyle = s.color;
        ctx.lineWidth = s.width;
        ctx.strokeRect(b.x, b.y, b.w, b.h);
        break;
      }
      case "ellipse": {
        const b = norm(s);
        ctx.beginPath();
        ctx.ellipse(b.x + b.w / 2, b.y + b.h / 2, Math.max(0.5, b.w / 2), Math.max(0.5, b.h / 2), 0, 0, Math.PI * 2);
        if (s.fill !== "none") { ctx.fillStyle = fillFor(s); ctx.fill(); }
        ctx.strokeStyle = s.color;
        ctx.lineWidth = s.width;
        ctx.stroke();
        break;
      }
      case "arrow":
      case "line": drawArrowOrLine(ctx, s, env.unit); break;
      case "pen": drawPen(ctx, s); break;
      case "highlight": {
        const b = norm(s);
        ctx.globalCompositeOperation = "multiply";
        ctx.fillStyle = withAlpha(s.color, 0.85);
        ctx.fillRect(b.x, b.y, b.w, b.h);
        break;
      }
      case "blur": drawBlur(ctx, s, env); break;
      case "text": drawText(ctx, s); break;
      case "counter": drawCounter(ctx, s); break;
      default: break;
    }
  } finally {
    ctx.restore();
  }
}

export function drawMarks(ctx, s, zoom) {
  const px = 1 / zoom;
  ctx.save();
  if (!isLine(s)) {
    const b = bounds(s);
    ctx.setLineDash([4 * px, 3 * px]);
    ctx.lineWidth = 1.2 * px;
    ctx.strokeStyle = "rgba(61,126,240,0.95)";
    ctx.strokeRect(b.x - 4 * px, b.y - 4 * px, b.w + 8 * px, b.h + 8 * px);
    ctx.setLineDash([]);
  }
  for (const h of handles(s)) {
    ctx.fillStyle = "#fff";
    ctx.strokeStyle = ACCENT;
    ctx.lineWidth = 1.5 * px;
    ctx.fillRect(h.x - 4.5 * px, h.y - 4.5 * px, 9 * px, 9 * px);
    ctx.strokeRect(h.x - 4.5 * px, h.y - 4.5 * px, 9 * px, 9 * px);
  }
  ctx.restore();
}

export function drawCropOverlay(ctx, crop, imgW, imgH, zoom) {
  const px = 1 / zoom;
  const b = norm(crop);
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, 0, imgW, imgH);
  ctx.rect(b.x, b.y, b.w, b.h);
  ctx.fillStyle = "rgba(0,0,0,0.55)";
  ctx.fill("evenodd");
  ctx.strokeStyle = "#fff";
  ctx.lineWidth = 1.5 * px;
  ctx.strokeRect(b.x, b.y, b.w, b.h);
  ctx.strokeStyle = "rgba(255,255,255,0.35)";
  ctx.lineWidth = px;
  ctx.beginPath();
  for (const f of [1 / 3, 2 / 3]) {
    ctx.moveTo(b.x + b.w * f, b.y); ctx.lineTo(b.x + b.w * f, b.y + b.h);
    ctx.moveTo(b.x, b.y + b.h * f); ctx.lineTo(b.x + b.w, b.y + b.h * f);
  }
  ctx.stroke();
  ctx.restore();
}

// st: {base, shapes, draft, crop, selected, editing, zoom, k, unit}
export function render(canvas, st) {
  const ctx = canvas.getContext("2d");
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  if (!st.base) return;
  ctx.setTransform(st.k, 0, 0, st.k, 0, 0);
  smoothBase(ctx, st.k);
  drawBase(ctx, st.base);
  ctx.imageSmoothingEnabled = true;
  const env = { base: st.base, unit: st.unit };
  for (const s of st.shapes) if (s !== st.editing) drawShape(ctx, s, env);
  if (st.draft) drawShape(ctx, st.draft, env);
  if (st.crop) drawCropOverlay(ctx, st.crop, st.base.width, st.base.height, st.zoom);
  if (st.selected && !st.editing) drawMarks(ctx, st.selected, st.zoom);
}

// Base image and every shape at full resolution, read back as straight RGBA.
export function flatten(base, shapes, unit) {
  const c = makeCanvas(base.width, base.height);
  const ctx = c.getContext("2d");
  drawBase(ctx, base);
  const env = { base, unit };
  for (const s of shapes) drawShape(ctx, s, env);
  const data = ctx.getImageData(0, 0, c.width, c.height).data;
  // The canvas's pixels go now, not when the collector finds the canvas: the request copies the bytes once more.
  c.width = 0;
  c.height = 0;
  const bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return { bytes, width: base.width, height: base.height };
}

// reply: an ArrayBuffer, a typed array or a plain list of byte values.
export function toPixelData(reply) {
  if (reply instanceof ArrayBuffer) return new Uint8ClampedArray(reply);
  if (ArrayBuffer.isView(reply)) return new Uint8ClampedArray(reply.buffer, reply.byteOffset, reply.byteLength);
  if (Array.isArray(reply)) return Uint8ClampedArray.from(reply);
  throw new Error("unexpected image reply");
}

const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

// A band of `pixels` pixels as RGBA for an ImageData. A band of opaque pixels may come as RGB, three bytes
// a pixel (the native side packs it so, to carry a quarter less): it is widened in place when it lies at
// the start of a buffer with room for the RGBA (as a band decoded into its own buffer does), else into a
// new one.
export function bandPixels(reply, pixels) {
  const data = toPixelData(reply);
  if (data.length !== pixels * 3) return data;
  const room = data.byteOffset === 0 && data.buffer.byteLength >= pixels * 4;
  const out = room ? new Uint8ClampedArray(data.buffer, 0, pixels * 4) : new Uint8ClampedArray(pixels * 4);
  // From the last pixel back, so that in place no pixel is written over before it is read. Four bytes at
  // once, as the machine's word holds R G B A.
  const words = new Uint32Array(out.buffer, out.byteOffset, pixels);
  if (LITTLE_ENDIAN) {
    for (let i = pixels - 1, j = i * 3; i >= 0; i--, j -= 3)
      words[i] = 0xff000000 | (data[j + 2] << 16) | (data[j + 1] << 8) | data[j];
  } else {
    for (let i = pixels - 1, j = i * 3; i >= 0; i--, j -= 3)
      words[i] = ((data[j] << 24) | (data[j + 1] << 16) | (data[j + 2] << 8) | 0xff) >>> 0;
  }
  return out;
}

// The base image: a rectangle of the loaded image's canvas, which is never drawn on after it is filled.
// A crop is a smaller rectangle of the same canvas, so history entries and crops share one copy of the
// pixels.
export const baseOf = (src) => ({ src, x: 0, y: 0, width: src.width, height: src.height });

export function drawBase(ctx, base) {
  ctx.drawImage(base.src, base.x, base.y, base.width, base.height, 0, 0, base.width, base.height);
}

// The base image is smoothed, at high quality, only when drawn smaller (so that enlarged pixels stay sharp).
function smoothBase(ctx, k) {
  ctx.imageSmoothingEnabled = k < 1;
  if (k < 1) ctx.imageSmoothingQuality = "high";
}

// Draws the image on `src` into `canvas` as `render` draws the base at scale k, the canvas rows from `from`
// up to the last one that the first `rows` rows of `src` decide alone, and answers the row after it. The
// smoothing reads a few image rows around each canvas row (more when it shrinks by more); all rows are
// drawn once `rows` is the whole image. Meant for a hidden window: the engine counts all that a drawing
// covers as changed, clip or not, so a shown one would paint the whole canvas again for every band.
export function drawBaseRows(canvas, src, k, from, rows) {
  const reach = Math.ceil(4 / Math.min(1, k)) + 1;
  const to = rows >= src.height ? canvas.height : Math.min(canvas.height, Math.floor((rows - reach) * k));
  if (to <= from) return from;
  const ctx = canvas.getContext("2d");
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.beginPath();
  ctx.rect(0, from, canvas.width, to - from);
  ctx.clip();
  ctx.setTransform(k, 0, 0, k, 0, 0);
  smoothBase(ctx, k);
  drawBase(ctx, baseOf(src));
  ctx.restore();
  return to;
}

export const cropBase = (base, r) => ({ src: base.src, x: base.x + r.x, y: base.y + r.y, width: r.w, height: r.h });

// Fills a canvas of width × height from `fetchRows(y, rows, into)`, which answers those rows' bytes (decoded
// into `into`, a buffer of one band, where it can); `bandRows` rows at a time, with up to IMAGE_BANDS_AHEAD
// bands asked for while one is put in: the native side prepares the next bands while this side takes in
// one, and only those few are ever in flight beside the canvas. Each band in flight has a buffer of its own,
// used again by the band asked for once it is put in. `filled(canvas, rows)`, when given, is told each time
// the first `rows` rows are in.
export async function loadBands(width, height, bandRows, fetchRows, filled = null) {
  const canvas = makeCanvas(width, height);
  const ctx = canvas.getContext("2d");
  const rows = Math.max(1, Math.min(height, bandRows));
  const buffers = [];
  // A band that fails while the one before is put in is reported when its turn comes.
  const ask = (y, n) => {
    const slot = n % (IMAGE_BANDS_AHEAD + 1);
    buffers[slot] ??= new Uint8Array(width * rows * 4);
    const p = fetchRows(y, Math.min(rows, height - y), buffers[slot]);
    p.catch(() => {});
    return p;
  };
  const asked = [];
  let nextY = 0;
  try {
    for (let y = 0; y < height; y += rows) {
      for (; nextY < height && asked.length <= IMAGE_BANDS_AHEAD; nextY += rows) asked.push(ask(nextY, nextY / rows));
      const reply = await asked.shift();
      const n = Math.min(rows, height - y);
      ctx.putImageData(new ImageData(bandPixels(reply, width * n), width, n), 0, y);
      if (filled) filled(canvas, Math.min(height, y + rows));
    }
  } finally {
    // The band buffers (6.5 MB whatever the image) go now: the collector may not come for long once the
    // page is idle. A band still in flight after a failure then fails to land, which nobody waits for.
    for (const b of buffers) releaseBuffer(b.buffer);
  }
  return canvas;
}

// Frees an array buffer's memory at once by detaching it, where the engine can.
export function releaseBuffer(buffer) {
  try {
    buffer.transfer?.(0);
  } catch {
    // Not detachable: the collector frees it.
  }
}
