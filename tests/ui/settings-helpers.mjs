// A small stand-in for the native side of the settings page: it keeps a stored record, normalises
// what is saved the way the settings file does, and answers the page's boot commands.
export const DEFAULT_PATTERN = "brevix-{yyyy}{MM}{dd}-{HH}{mm}{ss}";

export const DEFAULTS = Object.freeze({
  shortcut: "Control+Backquote",
  copy_to_clipboard: true,
  save_enabled: false,
  open_editor: false,
  save_dir: "/home/ada/Pictures/Brevix",
  filename_pattern: DEFAULT_PATTERN,
  image_format: "png",
  jpeg_quality: 90,
  show_toast: true,
  autostart: false,
  show_tray_icon: true,
  first_run_done: true,
  auto_check_updates: true,
  skipped_version: "0.2.9",
});

export const KEYS = Object.keys(DEFAULTS);

export function normalise(s) {
  const n = { ...s };
  if (n.image_format !== "png" && n.image_format !== "jpg") n.image_format = "png";
  n.jpeg_quality = Math.min(100, Math.max(10, n.jpeg_quality));
  if (!String(n.filename_pattern).trim()) n.filename_pattern = DEFAULT_PATTERN;
  if (!n.copy_to_clipboard && !n.save_enabled && !n.open_editor) n.copy_to_clipboard = true;
  return n;
}

export function updateStatus(state, more = {}) {
  return { state, current: "0.3.1", version: "", notes: "", date: "", downloaded: 0, total: 0, message: "", ...more };
}

/** Handlers for the page's commands; `native.stored` is the record the "file" holds. */
export function fakeNative(initial = {}) {
  const native = { stored: { ...DEFAULTS, ...initial }, notices: [] };
  native.handlers = {
    platform_name: "linux",
    app_version: "0.3.1",
    get_settings: () => ({ ...native.stored }),
    update_status: updateStatus("idle"),
    settings_notices: () => [...native.notices],
    save_settings: ({ settings }) => {
      native.stored = normalise(settings);
      return { ...native.stored };
    },
    preview_file_name: ({ pattern, format }) =>
      (String(pattern).trim() ? pattern : DEFAULT_PATTERN).replace(/\{(\w+)\}/g, "$1") + "." + format,
  };
  return native;
}

/** Opens the settings page on a fake clock with the fake native side (plus any handler overrides). */
export async function openSettings(pages, { initial, handlers, ...opts } = {}) {
  const native = fakeNative(initial);
  const h = await pages.open({ page: "index.html", clock: true, ...opts, handlers: { ...native.handlers, ...handlers } });
  h.native = native;
  h.saves = () => h.bridge.callsOf("save_settings").map((c) => c.args.settings);
  h.status = async () => ({
    text: await h.page.locator("#status").textContent(),
    error: await h.page.locator("#status").evaluate((el) => el.classList.contains("error")),
  });
  h.visible = (sel) => h.page.locator(sel).isVisible();
  h.checked = (sel) => h.page.locator(sel).isChecked();
  return h;
}
