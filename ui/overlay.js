// The selection overlay: dims the (frozen) screen, lets the user drag a rectangle and sends it, in CSS
// pixels with the page size, to finish_capture; Escape and a right-button press cancel.
"use strict";
(() => {
  const api = window.__BREVIX__;
  // The native side holds the window at this same dim until the page's first frame: keep them equal.
  const DIM = "rgba(0, 0, 0, 0.42)";
  const HOLE = "rgba(0, 0, 0, 0.004)";
  const FONT = "12px -apple-system, 'Segoe UI', system-ui, sans-serif";

  const cv = document.getElementById("cv");
  const ctx = cv.getContext("2d");
  const hint = document.getElementById("hint");
  const toast = document.getElementById("toast");

  let cssW = 0, cssH = 0, dpr = 1;
  let anchor = null, cursor = null;
  let dragging = false, finished = false, live = false, rafPending = false;
  let hintTimer = null;
  // Bumped by every show and reset: answers and timers of an earlier capture compare it and stand down.
  let generation = 0;
  let cancelTimer = null;

  const nearest = (v) => Math.round(v);
  const clampPt = (x, y) => ({ x: Math.min(Math.max(x, 0), cssW), y: Math.min(Math.max(y, 0), cssH) });

  function selection() {
    if (!anchor || !cursor) return null;
    return {
      x: Math.min(anchor.x, cursor.x),
      y: Math.min(anchor.y, cursor.y),
      w: Math.abs(anchor.x - cursor.x),
      h: Math.abs(anchor.y - cursor.y),
    };
  }

  function resize() {
    dpr = window.devicePixelRatio || 1;
    cssW = window.innerWidth;
    cssH = window.innerHeight;
    const bw = nearest(cssW * dpr), bh = nearest(cssH * dpr);
    // Assigning a canvas size reallocates its backing store, even to the same size: a 4K one per show.
    if (cv.width !== bw) cv.width = bw;
    if (cv.height !== bh) cv.height = bh;
    cv.style.width = cssW + "px";
    cv.style.height = cssH + "px";
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  }

  function scheduleDraw() {
    if (rafPending) return;
    rafPending = true;
    requestAnimationFrame(() => {
      rafPending = false;
      draw();
    });
  }

  function draw() {
    if ((window.devicePixelRatio || 1) !== dpr || window.innerWidth !== cssW || window.innerHeight !== cssH) resize();
    ctx.clearRect(0, 0, cssW, cssH);
    if (!live) return;
    const sel = dragging ? selection() : null;
    if (finished) return;
    ctx.fillStyle = DIM;
    ctx.fillRect(0, 0, cssW, cssH);
    if (sel && sel.w > 0 && sel.h > 0) {
      ctx.clearRect(sel.x, sel.y, sel.w, sel.h);
      ctx.fillStyle = HOLE;
      ctx.fillRect(sel.x, sel.y, sel.w, sel.h);
      ctx.strokeStyle = "rgba(255, 255, 255, 0.95)";
      ctx.lineWidth = 1;
      ctx.strokeRect(nearest(sel.x) + 0.5, nearest(sel.y) + 0.5, nearest(sel.w), nearest(sel.h));

      const label = nearest(sel.w * dpr) + " \u00d7 " + nearest(sel.h * dpr);
      ctx.font = FONT;
      const tw = ctx.measureText(label).width + 14;
      const lx = Math.max(4, Math.min(cssW - tw - 4, sel.x + sel.w / 2 - tw / 2));
      let ly = sel.y + sel.h + 10;
      if (ly + 26 > cssH) ly = sel.y - 32;
      if (ly < 4) ly = sel.y + 8;
      ctx.fillStyle = "rgba(20, 20, 24, 0.85)";
      ctx.fillRect(lx, ly, tw, 22);
      ctx.fillStyle = "#fff";
      ctx.fillText(label, lx + 7, ly + 15);
    } else if (cursor) {
      ctx.setLineDash([4, 4]);
      ctx.strokeStyle = "rgba(255, 255, 255, 0.55)";
      ctx.lineWidth = 1;
      const gx = nearest(cursor.x) + 0.5, gy = nearest(cursor.y) + 0.5;
      ctx.beginPath();
      ctx.moveTo(gx, 0);
      ctx.lineTo(gx, cssH);
      ctx.moveTo(0, gy);
      ctx.lineTo(cssW, gy);
      ctx.stroke();
      ctx.setLineDash([]);
    }
  }

  function clearTimers() {
    clearTimeout(hintTimer);
    hintTimer = null;
    clearTimeout(cancelTimer);
    cancelTimer = null;
  }

  function show() {
    generation++;
    clearTimers();
    anchor = cursor = null;
    dragging = finished = false;
    live = true;
    toast.classList.remove("show");
    hint.classList.remove("hidden");
    hintTimer = setTimeout(() => hint.classList.add("hidden"), 2200);
    resize();
    draw();
  }

  function reset() {
    generation++;
    live = false;
    anchor = cursor = null;
    dragging = finished = false;
    clearTimers();
    toast.classList.remove("show");
    hint.classList.add("hidden");
    draw();
  }

  function cancel() {
    api.invoke("cancel_capture").catch(() => {});
  }

  function showToast(text) {
    toast.textContent = text;
    toast.classList.add("show");
  }

  // Cancels after `ms` unless the capture has ended or another one has begun meanwhile.
  function cancelLater(ms, gen) {
    clearTimeout(cancelTimer);
    cancelTimer = setTimeout(() => {
      if (live && gen === generation) cancel();
    }, ms);
  }

  // Only error-bearing messages end with ")": every success text ends with "clipboard" or a file name.
  const hasErrors = (message) => message.endsWith(")");

  function finish(sel) {
    finished = true;
    draw();
    const gen = generation;
    api.invoke("finish_capture", { x: sel.x, y: sel.y, w: sel.w, h: sel.h, vw: cssW, vh: cssH }).then(
      (r) => {
        if (!live || gen !== generation) return;
        const message = r.message;
        if (r.editor && r.toast && hasErrors(message)) {
          // A failed copy or save must not vanish behind the editor window.
          showToast(message);
          cancelLater(1800, gen);
          return;
        }
        if (r.editor || !r.toast) {
          cancel();
          return;
        }
        showToast(message === "" ? "Done" : message);
        cancelLater(650, gen);
      },
      (err) => {
        if (!live || gen !== generation) return;
        showToast("Failed: " + err);
        cancelLater(1800, gen);
      },
    );
  }

  cv.addEventListener("pointerdown", (e) => {
    if (!live || finished) return;
    if (e.button === 2) {
      cancel();
      return;
    }
    if (e.button !== 0) return;
    e.preventDefault();
    try {
      cv.setPointerCapture(e.pointerId);
    } catch (_) {}
    anchor = clampPt(e.clientX, e.clientY);
    cursor = { x: anchor.x, y: anchor.y };
    dragging = true;
    hint.classList.add("hidden");
    scheduleDraw();
  });

  cv.addEventListener("pointermove", (e) => {
    if (!live || finished) return;
    cursor = clampPt(e.clientX, e.clientY);
    scheduleDraw();
  });

  cv.addEventListener("pointerup", (e) => {
    if (!live || finished || e.button !== 0 || !dragging) return;
    try {
      cv.releasePointerCapture(e.pointerId);
    } catch (_) {}
    cursor = clampPt(e.clientX, e.clientY);
    const sel = selection();
    dragging = false;
    anchor = null;
    if (!sel || sel.w * dpr < 4 || sel.h * dpr < 4) {
      scheduleDraw();
      return;
    }
    finish(sel);
  });

  window.addEventListener("keydown", (e) => {
    if (e.key === "Escape") {
      e.preventDefault();
      cancel();
    }
  });
  window.addEventListener("contextmenu", (e) => e.preventDefault());
  document.addEventListener("dragstart", (e) => e.preventDefault());
  document.addEventListener("selectstart", (e) => e.preventDefault());
  window.addEventListener("resize", () => {
    resize();
    draw();
  });

  // A page that (re)loads while its window is already up missed the show hook: arm it now.
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible" && !live) show();
  });

  window.__bxShow = show;
  window.__bxReset = reset;
  resize();
  draw();
  if (document.visibilityState === "visible") show();
})();
