// The selection overlay: dims the (frozen) screen, lets the user drag a rectangle and sends it, in CSS
// pixels with the page size, to finish_capture; Escape and a right-button press cancel.
//
// Every frame is described once, as a list of drawing operations (`scene`). Where the window paints
// scenes itself (`paintScene`), the page sends the list, the window redraws only what changed, and the
// hint and toast are drawn as panels of the list; elsewhere the list is drawn on the canvas and the hint
// and toast are the page's own elements.
"use strict";
(() => {
  const api = window.__BREVIX__;
  const paintScene = api.window.current.paintScene;
  // The native side holds the window at this same dim until the page's first frame: keep them equal.
  const DIM = "rgba(0, 0, 0, 0.42)";
  const HOLE = "rgba(0, 0, 0, 0.004)";
  const FONT = "12px -apple-system, 'Segoe UI', system-ui, sans-serif";

  // The hint's and toast's looks as panels: the values of their style rules in overlay.html.
  const FAMILIES = "-apple-system, 'Segoe UI', system-ui, sans-serif";
  const LABELS = {
    hint: {
      size: 13, weight: 400, padX: 16, padY: 7, radius: 20, color: "rgba(20, 20, 24, 0.82)",
      textColor: "#e8e8ec", shadow: { dy: 2, blur: 12, color: "rgba(0, 0, 0, 0.4)" }, fade: 500, scaleFrom: 1,
    },
    toast: {
      size: 15, weight: 600, padX: 26, padY: 12, radius: 12, color: "rgba(24, 26, 30, 0.92)",
      textColor: "#fff", shadow: { dy: 6, blur: 28, color: "rgba(0, 0, 0, 0.5)" }, fade: 150, scaleFrom: 0.95,
    },
  };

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

  // CSS "ease": cubic-bezier(0.25, 0.1, 0.25, 1), solved for x by bisection.
  function ease(t) {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    const bez = (a, b, s) => 3 * a * s * (1 - s) * (1 - s) + 3 * b * s * s * (1 - s) + s * s * s;
    let lo = 0, hi = 1, s = t;
    for (let i = 0; i < 24; i++) {
      s = (lo + hi) / 2;
      if (bez(0.25, 0.25, s) < t) lo = s; else hi = s;
    }
    return bez(0.1, 1, s);
  }

  // A label's opacity as it fades between 0 and 1 (the native painter's stand-in for the transitions).
  const fades = { hint: { from: 0, to: 0, start: 0 }, toast: { from: 0, to: 0, start: 0 } };
  function opacity(name, now) {
    const f = fades[name];
    return f.from + (f.to - f.from) * ease((now - f.start) / LABELS[name].fade);
  }
  function fadeTo(name, to) {
    const now = performance.now();
    const f = fades[name];
    f.from = opacity(name, now);
    f.to = to;
    f.start = now;
    if (paintScene) animate();
  }
  const fading = (now) => Object.keys(fades).some((n) => now - fades[n].start < LABELS[n].fade);

  function setHint(on) {
    hint.classList.toggle("hidden", !on);
    fadeTo("hint", on ? 1 : 0);
  }
  function setToast(text) {
    if (text === null) {
      toast.classList.remove("show");
      fadeTo("toast", 0);
      return;
    }
    toast.textContent = text;
    toast.classList.add("show");
    fadeTo("toast", 1);
  }

  // The pointer stops on the page's last pixel and never reaches the edge beyond it, so the far end of a
  // drag on that pixel stands for the edge: a drag into the corner takes the whole monitor. Pointer events
  // come in whole CSS pixels, so the last CSS pixel counts (at a ratio of 2, both of its device pixels).
  // Ends in the same place still span nothing, so a click stays a click.
  function span(a, b, size) {
    const lo = Math.min(a, b), hi = Math.max(a, b);
    return [lo, hi > lo && hi >= size - 1 ? size - lo : hi - lo];
  }

  function selection() {
    if (!anchor || !cursor) return null;
    const [x, w] = span(anchor.x, cursor.x, cssW);
    const [y, h] = span(anchor.y, cursor.y, cssH);
    return { x, y, w, h };
  }

  function resize() {
    dpr = window.devicePixelRatio || 1;
    cssW = window.innerWidth;
    cssH = window.innerHeight;
    // The native painter needs the canvas only for its events and text measures: no full-size backing.
    const bw = paintScene ? 1 : nearest(cssW * dpr), bh = paintScene ? 1 : nearest(cssH * dpr);
    // Assigning a canvas size reallocates its backing store, even to the same size: a 4K one per show.
    if (cv.width !== bw) cv.width = bw;
    if (cv.height !== bh) cv.height = bh;
    cv.style.width = cssW + "px";
    cv.style.height = cssH + "px";
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  }

  function labelPanel(name, text, now) {
    const look = LABELS[name];
    const alpha = opacity(name, now);
    if (alpha <= 0 || !text) return null;
    ctx.font = `${look.weight} ${look.size}px ${FAMILIES}`;
    const w = ctx.measureText(text).width + 2 * look.padX;
    const h = look.size * 1.4 + 2 * look.padY;
    const x = (cssW - w) / 2;
    const y = name === "hint" ? 36 : (cssH - h) / 2;
    const s = look.scaleFrom + (1 - look.scaleFrom) * alpha;
    return {
      op: "panel",
      rect: [x + (w * (1 - s)) / 2, y + (h * (1 - s)) / 2, w * s, h * s],
      radius: look.radius * s,
      color: look.color,
      alpha,
      shadow: look.shadow,
      text,
      textColor: look.textColor,
      size: look.size * s,
      weight: look.weight,
    };
  }

  // The frame as drawing operations, in CSS pixels.
  function scene(now) {
    const ops = [];
    if (!live) return ops;
    const sel = dragging ? selection() : null;
    if (!finished) {
      ops.push({ op: "fill", rect: [0, 0, cssW, cssH], color: DIM });
      if (sel && sel.w > 0 && sel.h > 0) {
        ops.push({ op: "clear", rect: [sel.x, sel.y, sel.w, sel.h] });
        ops.push({
          op: "stroke",
          rect: [nearest(sel.x) + 0.5, nearest(sel.y) + 0.5, nearest(sel.w), nearest(sel.h)],
          color: "rgba(255, 255, 255, 0.95)",
          width: 1,
        });
        const label = nearest(sel.w * dpr) + " \u00d7 " + nearest(sel.h * dpr);
        ctx.font = FONT;
        const tw = ctx.measureText(label).width + 14;
        const lx = Math.max(4, Math.min(cssW - tw - 4, sel.x + sel.w / 2 - tw / 2));
        let ly = sel.y + sel.h + 10;
        if (ly + 26 > cssH) ly = sel.y - 32;
        if (ly < 4) ly = sel.y + 8;
        ops.push({ op: "fill", rect: [lx, ly, tw, 22], color: "rgba(20, 20, 24, 0.85)" });
        ops.push({ op: "text", at: [lx + 7, ly + 15], text: label, color: "#fff", size: 12, weight: 400, font: FONT });
      } else if (cursor) {
        const gx = nearest(cursor.x) + 0.5, gy = nearest(cursor.y) + 0.5;
        const guide = { op: "line", color: "rgba(255, 255, 255, 0.55)", width: 1, dash: [4, 4] };
        ops.push({ ...guide, from: [gx, 0], to: [gx, cssH] });
        ops.push({ ...guide, from: [0, gy], to: [cssW, gy] });
      }
    }
    if (paintScene) {
      for (const [name, el] of [["hint", hint], ["toast", toast]]) {
        const panel = labelPanel(name, el.textContent, now);
        if (panel) ops.push(panel);
      }
    }
    return ops;
  }

  function paintCanvas(ops) {
    ctx.clearRect(0, 0, cssW, cssH);
    for (const o of ops) {
      const [x, y, w, h] = o.rect || [];
      if (o.op === "fill") {
        ctx.fillStyle = o.color;
        ctx.fillRect(x, y, w, h);
      } else if (o.op === "clear") {
        ctx.clearRect(x, y, w, h);
        ctx.fillStyle = HOLE;  // never fully transparent, so the selection is never click-through
        ctx.fillRect(x, y, w, h);
      } else if (o.op === "stroke") {
        ctx.strokeStyle = o.color;
        ctx.lineWidth = o.width;
        ctx.strokeRect(x, y, w, h);
      } else if (o.op === "line") {
        ctx.setLineDash(o.dash || []);
        ctx.strokeStyle = o.color;
        ctx.lineWidth = o.width;
        ctx.beginPath();
        ctx.moveTo(...o.from);
        ctx.lineTo(...o.to);
        ctx.stroke();
        ctx.setLineDash([]);
      } else if (o.op === "text") {
        ctx.font = o.font;
        ctx.fillStyle = o.color;
        ctx.fillText(o.text, ...o.at);
      }
    }
  }

  function draw() {
    if ((window.devicePixelRatio || 1) !== dpr || window.innerWidth !== cssW || window.innerHeight !== cssH) resize();
    const ops = scene(performance.now());
    if (paintScene) paintScene(ops);
    else paintCanvas(ops);
  }

  function scheduleDraw() {
    // The native painter redraws only what changed, at once: waiting for a frame would only add delay.
    if (paintScene) return draw();
    if (rafPending) return;
    rafPending = true;
    requestAnimationFrame(() => {
      rafPending = false;
      draw();
    });
  }

  // Frames for the label fades of the native painter, until they have ended.
  let animating = false;
  function animate() {
    if (animating) return;
    animating = true;
    const step = () => {
      draw();
      if (live && fading(performance.now())) requestAnimationFrame(step);
      else animating = false;
    };
    requestAnimationFrame(step);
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
    // Outlasts the hint: what a driver waits on to know the page takes a selection.
    document.documentElement.classList.add("live");
    setToast(null);
    setHint(true);
    hintTimer = setTimeout(() => setHint(false), 2200);
    resize();
    draw();
  }

  function reset() {
    generation++;
    live = false;
    document.documentElement.classList.remove("live");
    anchor = cursor = null;
    dragging = finished = false;
    clearTimers();
    setToast(null);
    setHint(false);
    draw();
  }

  function cancel() {
    api.invoke("cancel_capture").catch(() => {});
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
          setToast(message);
          cancelLater(1800, gen);
          return;
        }
        if (r.editor || !r.toast) {
          cancel();
          return;
        }
        setToast(message === "" ? "Done" : message);
        // A failure stays up as long as a failure of everything does.
        cancelLater(hasErrors(message) ? 1800 : 650, gen);
      },
      (err) => {
        if (!live || gen !== generation) return;
        setToast("Failed: " + err);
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
    setHint(false);
    scheduleDraw();
  });

  cv.addEventListener("pointermove", (e) => {
    if (!live || finished) return;
    // A second button pressed while the first is held arrives as a move, not as a press.
    if (e.button === 2 || (dragging && e.buttons & 2)) {
      cancel();
      return;
    }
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

  if (paintScene) document.documentElement.classList.add("painted");
  // The window's early word of a pointer move, read before the move event reaches the page. A move with a
  // button held before the page has seen the press would draw the guides away from the press, and back
  // at it when the press arrives: two whole-screen repaints for nothing. The move event follows anyway.
  window.__bxPointerMove = (x, y, held) => {
    if (!live || finished || (held && !dragging)) return;
    cursor = clampPt(x, y);
    scheduleDraw();
  };
  window.__bxShow = show;
  window.__bxReset = reset;
  resize();
  draw();
  if (document.visibilityState === "visible") show();
})();
