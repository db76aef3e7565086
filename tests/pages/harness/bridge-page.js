// Stand-in for the injected page API (window.__BREVIX__), run at document start by the harness.
// It talks to the test through one playwright binding instead of fetch, so the page's own
// connect-src policy never gets in the way. Shape and rejection style follow src/shell/PAGE_API.md.
(() => {
  const CLOSE_EVENT = "bx://close-requested";
  const send = (msg) => window.__bxHarness(JSON.stringify(msg));
  const label = "%LABEL%";

  const toBase64 = (bytes) => {
    let s = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  };
  const fromBase64 = (b64) => {
    const s = atob(b64);
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out.buffer;
  };
  const asBytes = (body) => {
    if (body instanceof Uint8Array) return body;
    if (body instanceof ArrayBuffer) return new Uint8Array(body);
    if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
    return new TextEncoder().encode(String(body ?? ""));
  };

  // Answers come back as {ok, json} / {ok, raw} / {ok: false, error}; a rejection is the bare text.
  const settle = (reply) => {
    const r = JSON.parse(reply);
    if (!r.ok) return Promise.reject(r.error);
    return r.raw !== undefined ? fromBase64(r.raw) : r.json;
  };
  const call = async (command, args) => settle(await send({ kind: "json", command, args: args ?? {} }));

  const listeners = new Map(); // event name -> Map(id -> handler)
  let nextId = 1;

  async function listen(name, handler) {
    await call("plugin:event|listen", { event: name });
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return async () => {
      const set = listeners.get(name);
      if (!set || !set.delete(id)) return;
      if (set.size === 0) listeners.delete(name);
      // Close requests stay held back natively while any page handler is left.
      if (name !== CLOSE_EVENT || set.size === 0) await call("plugin:event|unlisten", { event: name });
    };
  }

  const current = {
    label,
    close: () => call("plugin:window|close"),
    destroy: () => call("plugin:window|destroy"),
    setTitle: (title) => call("plugin:window|set_title", { title: String(title) }),
    onCloseRequested: (handler) => listen(CLOSE_EVENT, handler),
  };

  async function dispatch(name, payload) {
    const handlers = [...(listeners.get(name) || new Map()).values()];
    if (name !== CLOSE_EVENT) {
      for (const h of handlers) {
        try { h({ event: name, payload }); } catch (e) { console.error(e); }
      }
      return;
    }
    let prevented = false;
    const ev = { event: name, payload, preventDefault() { prevented = true; } };
    for (const h of handlers) {
      try { await h(ev); } catch (e) { console.error(e); }
    }
    if (!prevented) await current.destroy();
  }

  document.addEventListener("securitypolicyviolation", (e) => {
    send({ kind: "csp", directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample });
  });

  Object.defineProperty(window, "__BREVIX__", {
    value: Object.freeze({
      invoke: (command, args) => call(command, args),
      invokeRaw: async (command, body, headers) => {
        const h = {};
        for (const [k, v] of Object.entries(headers || {})) h[k.toLowerCase()] = String(v);
        return settle(await send({ kind: "raw", command, headers: h, body: toBase64(asBytes(body)) }));
      },
      event: Object.freeze({ listen }),
      window: Object.freeze({ current: Object.freeze(current) }),
      __dispatch: dispatch,
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
