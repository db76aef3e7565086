// The autostart service's member of the page API. Our pages never call it; the grants refuse it.
(() => {
  "use strict";
  const api = window.__BREVIX__;
  if (!api || api.autostart) return;
  api.autostart = Object.freeze({
    enable: (args = {}) => api.invoke("plugin:autostart|enable", args),
    disable: (args = {}) => api.invoke("plugin:autostart|disable", args),
    isEnabled: (args = {}) => api.invoke("plugin:autostart|is_enabled", args),
  });
})();
