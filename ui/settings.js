// Settings page: shows the stored settings, saves every change through the native side (which
// normalises and stores it, and answers the record to show), records the global shortcut and shows the
// version and update state.
"use strict";

const { invoke, event } = window.__BREVIX__;

const TABS = ["general", "capture", "output", "editor", "about"];
const DEFAULT_SHORTCUT = "Control+Backquote";
const MODIFIER_MESSAGE = "Add a modifier key (Ctrl, ⌥/Alt, ⇧ or ⌘)";

const KEY_NAMES = new Map(Object.entries({
  Minus: "-", Equal: "=", BracketLeft: "[", BracketRight: "]", Backslash: "\\", Semicolon: ";",
  Quote: "'", Comma: ",", Period: ".", Slash: "/", Space: "Space", PrintScreen: "PrtSc",
  Escape: "Esc", Enter: "Enter", Tab: "Tab", Backspace: "⌫", ArrowUp: "↑", ArrowDown: "↓",
  ArrowLeft: "←", ArrowRight: "→", Backquote: "`",
}));
const MODIFIER_NAMES = new Map(Object.entries({
  Control: "Ctrl", Ctrl: "Ctrl", Cmd: "Super", Command: "Super", Super: "Super", Meta: "Super",
  Alt: "Alt", Shift: "Shift", Option: "⌥",
}));

let settings = null;   // the record the native side last answered; nothing until get_settings has
let isMac = false;
let recording = false;
let saveChain = Promise.resolve();
let patternTimer = null;
let statusTimer = null;

// Workaround for a fault of the engine: WebKitGTK on X11 reports the Super key itself ("OSLeft",
// "MetaLeft") but not metaKey on the keys pressed with it, so its held state is followed here.
// Remove when WebKitGTK sets metaKey for Super (checked: not in 2.50).
const superKeyWorkaround = (() => {
  const SUPER_CODE = /^(Meta|OS)(Left|Right)?$/;
  let held = false;
  return {
    // Whether Super is down for this key event (which may be the Super key itself).
    isDown(e) {
      if (SUPER_CODE.test(e.code)) held = true;
      return e.metaKey || held;
    },
    watch(target) {
      target.addEventListener("keyup", (e) => { if (SUPER_CODE.test(e.code)) held = false; }, true);
      target.addEventListener("blur", () => { held = false; });
    },
  };
})();

const $ = (id) => document.getElementById(id);

// --- tabs -------------------------------------------------------------------------------------------

function showTab(id) {
  const tab = TABS.includes(id) ? id : "general";
  for (const btn of document.querySelectorAll(".tab[data-tab]")) {
    const on = btn.dataset.tab === tab;
    btn.classList.toggle("active", on);
    btn.setAttribute("aria-selected", on ? "true" : "false");
  }
  for (const name of TABS) $("tab-" + name).classList.toggle("hidden", name !== tab);
}

// --- status line ------------------------------------------------------------------------------------

function flash(text, isError = false) {
  const el = $("status");
  el.textContent = text;
  el.classList.toggle("error", isError);
  clearTimeout(statusTimer);
  statusTimer = setTimeout(() => { el.textContent = ""; el.classList.remove("error"); }, isError ? 5000 : 2200);
}

// --- saving -----------------------------------------------------------------------------------------

// Patches are saved strictly one after another, each on top of the record the one before got back,
// and a rejected save does not stop the ones after it.
function apply(patch) {
  if (!settings) return saveChain;  // nothing to merge into yet: a partial record would reset the rest
  saveChain = saveChain.then(() => applyNow(patch)).catch(() => {});
  return saveChain;
}

async function applyNow(patch) {
  const record = { ...settings, ...patch };
  let answer;
  try {
    answer = await invoke("save_settings", { settings: record });
  } catch (e) {
    flash(String(e), true);
    render();
    await refreshNotices();
    return;
  }
  settings = answer;
  const keptOn = patch.copy_to_clipboard === false && answer.copy_to_clipboard === true;
  $("dest-warning").classList.toggle("hidden", !keptOn);
  render();
  flash("Saved");
  await refreshNotices();
}

// --- notices ----------------------------------------------------------------------------------------

// What the native side has to tell beside the settings: a settings file it could not read at start, a
// shortcut it could not register (shown under the shortcut, with a retry, for as long as it is not
// active), the way the shortcut reaches Brevix when it is not Brevix's own grab, and a desktop without a
// tray.
function renderNotices(list) {
  const notices = Array.isArray(list) ? list : [];
  const textOf = (kind) => notices.filter((n) => n && n.kind === kind).map((n) => String(n.text)).join("\n");
  const fileText = textOf("settings-file");
  $("settings-notice").textContent = fileText;
  $("settings-notice").classList.toggle("hidden", fileText === "");
  const errorText = textOf("shortcut");
  $("shortcut-error-text").textContent = errorText;
  $("shortcut-error").classList.toggle("hidden", errorText === "");
  renderRoute(notices.find((n) => n && n.kind === "shortcut-route"), errorText !== "");
  // Said before a capture meets it: why the desktop will ask (so the person allows it), how to allow it
  // again, or that nothing here gives Brevix the screen.
  const access = notices.find((n) => n && n.kind === "screen-access");
  $("screen-access-text").textContent = access ? String(access.text) : "";
  $("screen-access").classList.toggle("hidden", !access);
  $("screen-access").classList.toggle("error", !!access && access.access !== "will_ask");
  const noTray = notices.some((n) => n && n.kind === "no-tray");
  $("tray-tip").classList.toggle("hidden", noTray);
  $("no-tray-tip").classList.toggle("hidden", !noTray);
}

// The shortcut's hint never claims more than holds: its own grab works in any app; a desktop binding is
// kept in the desktop's settings; a binding the user must make shows the exact text to add.
function renderRoute(notice, inactive) {
  const route = notice && typeof notice.route === "string" ? notice.route : "grabbed";
  const detail = notice ? String(notice.text ?? "") : "";
  let hint = "Global: works in any app";
  let text = "";
  let line = "";
  switch (route) {
    case "desktop_binding":
      hint = "Global: bound in your desktop's keyboard settings";
      text = `Brevix keeps it there for you: ${detail}`;
      break;
    case "user_binding":
      hint = "Your desktop binds global keys itself";
      text = "Add this to your desktop's key bindings:";
      line = detail;
      break;
    case "unavailable":
      hint = "Not global on this desktop";
      text = detail;
      break;
    default:
      break;
  }
  // While the shortcut is not active, the error note says so and nothing claims otherwise.
  $("shortcut-hint").textContent = hint;
  $("shortcut-hint").classList.toggle("hidden", inactive);
  $("shortcut-route-text").textContent = text;
  $("shortcut-line").value = line;
  $("shortcut-line-row").classList.toggle("hidden", line === "");
  $("shortcut-command-tip").classList.toggle("hidden", route !== "desktop_binding" && route !== "user_binding");
  $("shortcut-route").classList.toggle("hidden", inactive || route === "grabbed");
}

async function refreshNotices() {
  try {
    renderNotices(await invoke("settings_notices"));
  } catch {
    // Nothing to add to what the page shows already.
  }
}

async function copyLine() {
  const field = $("shortcut-line");
  try {
    await navigator.clipboard.writeText(field.value);
  } catch {
    field.focus();
    field.select();
    if (!document.execCommand("copy")) {
      flash("Select the line and copy it with Ctrl+C", true);
      return;
    }
  }
  flash("Copied");
}

// --- rendering --------------------------------------------------------------------------------------

function prettyAccel(accel) {
  return String(accel).split("+").map((part) => {
    if (MODIFIER_NAMES.has(part)) return MODIFIER_NAMES.get(part);
    if (KEY_NAMES.has(part)) return KEY_NAMES.get(part);
    let m = /^Key([A-Z])$/.exec(part);
    if (m) return m[1];
    m = /^Digit([0-9])$/.exec(part);
    if (m) return m[1];
    return part;
  }).join(" + ");
}

function render() {
  if (!settings) return;
  $("shortcut-display").textContent = prettyAccel(settings.shortcut);
  $("show-toast").checked = !!settings.show_toast;
  $("autostart").checked = !!settings.autostart;
  $("auto-updates").checked = !!settings.auto_check_updates;
  $("show-tray").checked = !!settings.show_tray_icon;
  $("dest-copy").checked = !!settings.copy_to_clipboard;
  $("dest-save").checked = !!settings.save_enabled;
  $("dest-editor").checked = !!settings.open_editor;
  $("editor-toggle").checked = !!settings.open_editor;
  $("save-dir").value = settings.save_dir;
  $("save-dir").title = settings.save_dir;
  const pattern = $("pattern");
  if (document.activeElement !== pattern) pattern.value = settings.filename_pattern;
  for (const btn of document.querySelectorAll(".seg[data-format]")) {
    const on = btn.dataset.format === settings.image_format;
    btn.classList.toggle("active", on);
    btn.setAttribute("aria-pressed", on ? "true" : "false");
  }
  $("quality").value = String(settings.jpeg_quality);
  $("quality-value").textContent = String(settings.jpeg_quality);
  $("quality-row").classList.toggle("hidden", settings.image_format !== "jpg");
  updatePreview();
}

function updatePreview() {
  if (!settings) return;
  const preview = $("pattern-preview");
  invoke("preview_file_name", { pattern: $("pattern").value, format: settings.image_format })
    .then((name) => { preview.textContent = String(name); }, () => { preview.textContent = ""; });
}

function renderUpdate(status) {
  const st = status && typeof status === "object" ? status : {};
  const state = typeof st.state === "string" ? st.state : "";
  const line = $("update-text");
  let text = "Not checked yet";
  let tone = "";
  switch (state) {
    case "checking": text = "Checking…"; break;
    case "up-to-date": text = `You're up to date (version ${st.current ?? ""})`; tone = "ok"; break;
    case "available": text = `Version ${st.version ?? ""} is available`; tone = "ok"; break;
    case "downloading": text = "Downloading update…"; break;
    case "installing": text = "Installing update…"; break;
    case "error": text = st.message ? String(st.message) : "Couldn't check for updates"; tone = "error"; break;
    default: break;
  }
  line.textContent = text;
  line.classList.toggle("ok", tone === "ok");
  line.classList.toggle("error", tone === "error");
  $("update-install-btn").classList.toggle("hidden", state !== "available");
  $("update-check-btn").disabled = state === "checking" || state === "downloading" || state === "installing";
}

// --- shortcut recorder ------------------------------------------------------------------------------

function setRecording(on) {
  recording = on;
  const btn = $("record-btn");
  btn.textContent = on ? "Press keys…" : "Change";
  btn.classList.toggle("recording", on);
  $("record-note").classList.toggle("hidden", !on);
}

function onRecorderKey(e) {
  const meta = superKeyWorkaround.isDown(e);
  if (!recording) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  const held = e.ctrlKey || e.altKey || meta || e.shiftKey;
  if (e.key === "Escape" && !held) { setRecording(false); return; }
  if (/^(Control|Shift|Alt|Meta|OS)(Left|Right)?$/.test(e.code)) return;
  const mods = [];
  if (e.ctrlKey) mods.push("Control");
  if (e.shiftKey) mods.push("Shift");
  if (e.altKey) mods.push("Alt");
  if (meta) mods.push("Super");
  if (!mods.length && !/^F[0-9]{1,2}$/.test(e.code) && e.code !== "PrintScreen") {
    flash(MODIFIER_MESSAGE, true);
    return;
  }
  setRecording(false);
  apply({ shortcut: [...mods, e.code].join("+") });
}

// --- file name --------------------------------------------------------------------------------------

function onPatternEdit() {
  updatePreview();
  clearTimeout(patternTimer);
  patternTimer = setTimeout(() => {
    patternTimer = null;
    apply({ filename_pattern: $("pattern").value });
  }, 600);
}

function onPatternBlur() {
  clearTimeout(patternTimer);
  patternTimer = null;
  const value = $("pattern").value;
  if (settings && value !== settings.filename_pattern) apply({ filename_pattern: value });
}

function insertToken(token) {
  const field = $("pattern");
  const len = field.value.length;
  const start = field.selectionStart ?? len;
  const end = field.selectionEnd ?? start;
  field.setRangeText(token, start, end, "end");
  field.focus();
  const caret = start + token.length;
  field.setSelectionRange(caret, caret);
  onPatternEdit();
}

// --- wiring -----------------------------------------------------------------------------------------

const ignore = () => {};

function wire() {
  for (const btn of document.querySelectorAll(".tab[data-tab]")) {
    btn.addEventListener("click", () => showTab(btn.dataset.tab));
  }
  const toggles = [
    ["show-toast", "show_toast"], ["autostart", "autostart"], ["show-tray", "show_tray_icon"],
    ["dest-copy", "copy_to_clipboard"], ["dest-save", "save_enabled"], ["dest-editor", "open_editor"],
    ["editor-toggle", "open_editor"], ["auto-updates", "auto_check_updates"],
  ];
  for (const [id, key] of toggles) {
    $(id).addEventListener("change", (e) => apply({ [key]: e.target.checked }));
  }
  $("record-btn").addEventListener("click", () => setRecording(!recording));
  // Saving the same record registers a shortcut that is not active again.
  $("retry-shortcut").addEventListener("click", () => apply({}));
  $("copy-line").addEventListener("click", () => { copyLine(); });
  $("reset-shortcut").addEventListener("click", () => apply({ shortcut: DEFAULT_SHORTCUT }));
  $("browse-btn").addEventListener("click", () => {
    invoke("pick_save_dir").then((dir) => {
      if (typeof dir === "string" && dir !== "") apply({ save_dir: dir });
    }, ignore);
  });
  $("open-dir-btn").addEventListener("click", () => {
    invoke("open_save_dir").catch((e) => flash(String(e), true));
  });
  const pattern = $("pattern");
  pattern.addEventListener("input", onPatternEdit);
  pattern.addEventListener("blur", onPatternBlur);
  for (const btn of document.querySelectorAll(".token")) {
    // Keeps the caret in the field, so a click inserts where the user was typing.
    btn.addEventListener("mousedown", (e) => e.preventDefault());
    btn.addEventListener("click", () => insertToken(btn.textContent));
  }
  for (const btn of document.querySelectorAll(".seg[data-format]")) {
    btn.addEventListener("click", () => apply({ image_format: btn.dataset.format }));
  }
  const quality = $("quality");
  quality.addEventListener("input", () => { $("quality-value").textContent = quality.value; });
  quality.addEventListener("change", () => apply({ jpeg_quality: Number(quality.value) }));
  $("capture-btn").addEventListener("click", () => invoke("start_capture_cmd").catch(ignore));
  $("open-image-btn").addEventListener("click", () => invoke("open_image_in_editor").catch(ignore));
  $("website-btn").addEventListener("click", () => invoke("open_website").catch(ignore));
  $("quit-btn").addEventListener("click", () => invoke("quit_app").catch(ignore));
  $("update-check-btn").addEventListener("click", () => {
    invoke("update_check").then(renderUpdate,
      (e) => renderUpdate({ state: "error", message: String(e) }));
  });
  $("update-install-btn").addEventListener("click", () => invoke("update_open_window").catch(ignore));
  window.addEventListener("keydown", onRecorderKey, true);
  superKeyWorkaround.watch(window);
  // The window coming forward may follow a retry of the shortcut, or a tray that has appeared.
  window.addEventListener("focus", () => { if (settings) refreshNotices(); });
}

async function boot() {
  showTab(location.hash.slice(1) || "general");
  const platform = await invoke("platform_name");
  isMac = platform === "macos";
  document.body.classList.add(isMac ? "platform-mac" : "platform-other");
  for (const cap of document.querySelectorAll(".mod-cap")) cap.textContent = isMac ? "⌘" : "Ctrl";
  const version = await invoke("app_version");
  $("version").textContent = `Version ${version}`;
  const record = await invoke("get_settings");
  if (!record || typeof record !== "object") return;
  settings = record;
  for (const el of document.querySelectorAll("[data-bound]")) el.disabled = false;
  render();
  refreshNotices();
  renderUpdate(await invoke("update_status"));
}

wire();
window.__bxTab = showTab;
event.listen("update-status", (e) => renderUpdate(e.payload)).catch(ignore);
boot().catch(ignore);
