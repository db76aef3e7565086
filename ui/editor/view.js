// Zoom maths and the canvas backing-store size.
import { ZOOMS, ZOOM_MAX_PT, ZOOM_MIN_PT } from "./consts.js";

// Engines refuse (blank canvas) or crash on larger backing stores; beyond this the view scales instead.
export const MAX_BACKING_SIDE = 16384;
export const MAX_BACKING_AREA = 64 * 1024 * 1024;

export function fitZoom(stageW, stageH, imgW, imgH, unit) {
  const aw = Math.max(100, stageW - 48), ah = Math.max(100, stageH - 48);
  return Math.min(1 / unit, aw / imgW, ah / imgH);
}

export const clampZoom = (z, unit) => Math.min(ZOOM_MAX_PT / unit, Math.max(ZOOM_MIN_PT / unit, z));

export function stepZoom(zoom, unit, dir) {
  const p = zoom * unit;
  const level = dir > 0 ? ZOOMS.find((z) => z > p + 0.001) : [...ZOOMS].reverse().find((z) => z < p - 0.001);
  return level === undefined ? null : level / unit;
}

export const wheelZoom = (zoom, deltaY) => zoom * Math.exp(-0.0025 * deltaY);

export const zoomLabel = (zoom, unit) => `${Math.round(zoom * unit * 100)}%`;

// CSS size, backing size and the drawing scale k (device pixels per image pixel).
export function backing(imgW, imgH, zoom, dpr) {
  const r = dpr > 0 ? dpr : 1;
  const w = imgW * zoom * r, h = imgH * zoom * r;
  const s = Math.min(1, MAX_BACKING_SIDE / w, MAX_BACKING_SIDE / h, Math.sqrt(MAX_BACKING_AREA / (w * h)));
  const fit = s < 1 ? Math.floor : Math.round;
  return {
    cssW: imgW * zoom, cssH: imgH * zoom,
    bw: Math.max(1, fit(w * s)), bh: Math.max(1, fit(h * s)),
    k: zoom * r * s,
  };
}

// The window title for the image at its current size: the loaded title "{name} — {w} × {h}" with the size
// replaced (after a crop); a title of another form stays as it is.
export function editorTitle(loaded, loadedW, loadedH, w, h) {
  const size = (a, b) => ` — ${a} × ${b}`;
  const suffix = size(loadedW, loadedH);
  if (!loaded.endsWith(suffix)) return loaded;
  return loaded.slice(0, loaded.length - suffix.length) + size(w, h);
}
