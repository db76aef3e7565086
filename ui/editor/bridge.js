// The only module that talks to the shell's page API (window.__BREVIX__).
const api = () => window.__BREVIX__;

// A rejection carries the native text; anything thrown on our side shows its message.
export function errorText(e) {
  if (typeof e === "string") return e;
  if (e && typeof e.message === "string") return e.message;
  return String(e);
}

export const invoke = (cmd, args) => api().invoke(cmd, args);
export const invokeBytes = (cmd, args, into) => api().invokeBytes(cmd, args, into);
export const invokeRaw = (cmd, bytes, headers) => api().invokeRaw(cmd, bytes, headers);
export const onCloseRequested = (fn) => api().window.current.onCloseRequested(fn);
export const requestClose = () => api().window.current.close();
export const destroyWindow = () => api().window.current.destroy();
export const setWindowTitle = (title) => api().window.current.setTitle(title);
