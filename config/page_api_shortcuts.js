// The global-shortcut service's member of the page API. Our pages never call it; the grants refuse it.
(() => {
  "use strict";
  const api = window.__BREVIX__;
  if (!api || api.globalShortcut) return;
  api.globalShortcut = Object.freeze({
    register: (args = {}) => api.invoke("plugin:global-shortcut|register", args),
    registerAll: (args = {}) => api.invoke("plugin:global-shortcut|register_all", args),
    unregister: (args = {}) => api.invoke("plugin:global-shortcut|unregister", args),
    unregisterAll: (args = {}) => api.invoke("plugin:global-shortcut|unregister_all", args),
    isRegistered: (args = {}) => api.invoke("plugin:global-shortcut|is_registered", args),
  });
})();
