// The updater service's member of the page API. Our pages never call it; the grants refuse it.
(() => {
  "use strict";
  const api = window.__BREVIX__;
  if (!api || api.updater) return;
  api.updater = Object.freeze({
    check: (args = {}) => api.invoke("plugin:updater|check", args),
    download: (args = {}) => api.invoke("plugin:updater|download", args),
    install: (args = {}) => api.invoke("plugin:updater|install", args),
    downloadAndInstall: (args = {}) => api.invoke("plugin:updater|download_and_install", args),
  });
})();
