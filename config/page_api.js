// The page API: command calls, raw calls, events and the current window. Injected at document start
// into every page of ours, before the page's own scripts.
(() => {
  "use strict";
  if (window.__BREVIX__) return;

  const IPC = "brevix://localhost/ipc/";
  const CLOSE_REQUESTED = "bx://close-requested";

  // Every rejection is the plain native error text, never an Error object.
  async function call(name, body, headers) {
    let response;
    try {
      response = await fetch(IPC + name, { method: "POST", body, headers });
    } catch (e) {
      throw String((e && e.message) || e);
    }
    if (!response.ok) throw await response.text();
    const type = response.headers.get("content-type") || "";
    if (type.startsWith("application/octet-stream")) return response.arrayBuffer();
    const text = await response.text();
    return text === "" ? null : JSON.parse(text);
  }

  function invoke(command, args = {}) {
    return call(command, JSON.stringify(args), { "content-type": "application/json" });
  }

  // A command whose answer is bytes (an image), through the shell's message channel where there is one:
  // the answer arrives in one piece, where a response body crosses 8 KiB at a time. Same answers otherwise.
  // With `into` (a Uint8Array large enough), a channel answer is decoded into it and the part written is
  // answered: a caller taking many answers in turn reuses its buffers instead of leaving one per answer to
  // the collector.
  async function invokeBytes(command, args = {}, into = null) {
    const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bxCall;
    if (!channel) return invoke(command, args);
    let answer;
    try {
      answer = await channel.postMessage(JSON.stringify({ command, args }));
    } catch (e) {
      throw String((e && e.message) || e);
    }
    if (typeof answer?.base64 !== "string") return answer?.json ?? null;
    if (into) return into.subarray(0, into.setFromBase64(answer.base64).written);
    return Uint8Array.fromBase64(answer.base64).buffer;
  }

  function invokeRaw(command, bytes, headers = {}) {
    const body = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes;
    return call(command, body, { ...headers, "content-type": "application/octet-stream" });
  }

  const listeners = new Map();  // event name -> Map(id -> handler)
  let nextId = 1;

  async function listen(name, handler) {
    await invoke("plugin:event|listen", { event: name });
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return async () => {
      const set = listeners.get(name);
      if (!set || !set.delete(id)) return;
      if (set.size === 0) listeners.delete(name);
      // The native side stops holding back close requests once no page handler is left.
      if (name !== CLOSE_REQUESTED || set.size === 0) {
        await invoke("plugin:event|unlisten", { event: name });
      }
    };
  }

  async function dispatch(name, payload) {
    const handlers = [...(listeners.get(name) || new Map()).values()];
    if (name !== CLOSE_REQUESTED) {
      for (const h of handlers) {
        try { h({ event: name, payload }); } catch (e) { console.error(e); }
      }
      return;
    }
    let prevented = false;
    const e = { event: name, payload, preventDefault() { prevented = true; } };
    for (const h of handlers) {
      try { await h(e); } catch (err) { console.error(err); }
    }
    if (!prevented) await current.destroy();
  }

  // A screen overlay's window paints scenes itself (see the overlay page); other windows have no painter.
  const scenes = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bxScene;
  const paintScene = scenes ? (ops) => scenes.postMessage(JSON.stringify(ops)) : null;

  // The shell names the window in a script of its own that runs at document start.
  const current = Object.freeze({
    paintScene,
    get label() { return String(window.__BREVIX_LABEL__ || ""); },
    close: () => invoke("plugin:window|close"),
    destroy: () => invoke("plugin:window|destroy"),
    setTitle: (title) => invoke("plugin:window|set_title", { title: String(title) }),
    onCloseRequested: (handler) => listen(CLOSE_REQUESTED, handler),
  });

  // Not frozen: the service scripts that follow each add one member.
  Object.defineProperty(window, "__BREVIX__", {
    value: {
      invoke,
      invokeBytes,
      invokeRaw,
      event: Object.freeze({ listen }),
      window: Object.freeze({ current }),
      __dispatch: dispatch,
    },
    enumerable: false,
  });
})();
