// The transport under the real page API (config/page_api.js, which the harness injects right after this
// script): the page API's fetch calls to brevix://localhost/ipc/<command> go to the test through one
// playwright binding and come back as the same responses the shell sends, so the page's own
// connect-src policy never gets in the way and the API code under test is the code that ships.
(() => {
  const IPC = "brevix://localhost/ipc/";
  const send = (msg) => window.__bxHarness(JSON.stringify({ ...msg, open: "%OPEN%" }));
  window.__BREVIX_LABEL__ = "%LABEL%";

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

  // Answers come back as {ok, json} / {ok, raw} / {ok: false, error}, turned into the shell's responses.
  const respond = (reply) => {
    const r = JSON.parse(reply);
    if (!r.ok) return new Response(r.error, { status: 400, headers: { "content-type": "text/plain; charset=utf-8" } });
    if (r.raw !== undefined) return new Response(fromBase64(r.raw), { headers: { "content-type": "application/octet-stream" } });
    return new Response(r.json === undefined ? "" : JSON.stringify(r.json), { headers: { "content-type": "application/json" } });
  };

  const pageFetch = window.fetch.bind(window);
  window.fetch = async (input, init = {}) => {
    const url = typeof input === "string" ? input : input.url;
    if (!url.startsWith(IPC)) return pageFetch(input, init);
    const command = decodeURIComponent(url.slice(IPC.length));
    const headers = {};
    for (const [k, v] of Object.entries(init.headers || {})) headers[k.toLowerCase()] = String(v);
    const type = headers["content-type"] || "";
    delete headers["content-type"];
    if (type.startsWith("application/octet-stream")) {
      return respond(await send({ kind: "raw", command, headers, body: toBase64(asBytes(init.body)) }));
    }
    const args = init.body ? JSON.parse(init.body) : {};
    return respond(await send({ kind: "json", command, args }));
  };

  document.addEventListener("securitypolicyviolation", (e) => {
    send({ kind: "csp", directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample });
  });
})();
