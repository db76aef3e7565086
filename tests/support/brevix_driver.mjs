// Drives a test build of Brevix (BX_TEST_HOOKS) through its automation socket, and starts it with a
// fresh home of its own. Used by the end-to-end tests.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { FinalError, waitFor, withDeadline } from './wait.mjs';

export { waitFor, withDeadline } from './wait.mjs';

// How the program ended, in words, with its standard error (where a sanitizer report would be); the exit
// record remembers that it was shown.
export function exitReport(ended) {
  ended.shown = true;
  const how = ended.signal ? `was killed by ${ended.signal}` : `exited with code ${ended.code}`;
  return `the program ${how}; its standard error:\n${ended.stderr || '(empty)'}`;
}

// Line-per-request client of the automation socket. Once the connection is gone every pending and every
// later request is rejected, with the program's exit and standard error when it died, and as a
// FinalError, so that waitFor() stops at once instead of polling a dead program until its deadline.
export class Driver {
  // `exited`: the program's exit promise (startBrevix), to tell a death from a closed connection.
  constructor(socketPath, { exited } = {}) {
    this.socketPath = socketPath;
    this.exited = exited;
    this.buffer = '';
    this.waiters = [];
    this.lost = null; // a promise of the error every request gets once the connection is gone
  }

  async connect({ timeout = 20000 } = {}) {
    this.sock = await waitFor('the automation socket', () => new Promise((resolve) => {
      const s = net.createConnection(this.socketPath);
      s.once('connect', () => resolve(s));
      s.once('error', () => resolve(null));
    }), { timeout });
    this.sock.setEncoding('utf8');
    this.sock.on('data', (chunk) => {
      this.buffer += chunk;
      let nl;
      while ((nl = this.buffer.indexOf('\n')) >= 0) {
        const line = this.buffer.slice(0, nl);
        this.buffer = this.buffer.slice(nl + 1);
        this.waiters.shift()?.resolve(JSON.parse(line));
      }
    });
    for (const event of ['end', 'close', 'error']) this.sock.on(event, () => this.#gone());
    return this;
  }

  #gone(reason) {
    if (this.lost) return;
    this.lost = (async () => {
      if (reason) return new FinalError(reason);
      // A dying program closes the connection before its exit is reported: give that a moment.
      const ended = this.exited ? await withDeadline(this.exited, 5000, 'exit').catch(() => null) : null;
      return new FinalError(`the automation connection closed${ended ? `: ${exitReport(ended)}` : ''}`);
    })();
    const waiters = this.waiters.splice(0);
    this.lost.then((error) => { for (const w of waiters) w.reject(error); });
  }

  request(obj) {
    if (!this.sock) return Promise.reject(new Error('not connected'));
    if (!this.lost && !this.sock.writable) this.#gone();
    if (this.lost) return this.lost.then((error) => { throw error; });
    return new Promise((resolve, reject) => {
      this.waiters.push({ resolve, reject });
      this.sock.write(JSON.stringify(obj) + '\n');
    });
  }

  // `body` is an async function body run in the page of the window: "return await …".
  async eval(label, body) {
    const r = await this.request({ op: 'eval', label, script: body });
    if (!r.ok) throw new Error(r.error);
    return r.value;
  }

  async windows() {
    const r = await this.request({ op: 'list' });
    if (!r.ok) throw new Error(r.error);
    return r.windows;
  }

  quit(code = 0) { return this.request({ op: 'quit', code }); }

  close() {
    this.#gone('the test closed the automation connection');
    this.sock?.destroy();
  }
}

// A home, runtime folder and socket path of its own, so runs never meet the user's settings or instance.
export function freshHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-e2e-'));
  const runtime = path.join(root, 'run');
  fs.mkdirSync(runtime, { mode: 0o700 });
  let n = 0;
  return {
    root,
    env(extra = {}) {
      const env = { ...process.env, HOME: root, XDG_RUNTIME_DIR: runtime, ...extra };
      for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME']) delete env[k];
      return env;
    },
    socket() { return path.join(root, `auto-${++n}.sock`); },
    // The program's web processes may still be closing their files for a moment.
    remove() { fs.rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }); },
  };
}

// The critical warnings of GLib and GTK in a program's standard error: each names a call made against its
// rules (a bad widget, a null object), a fault of the caller's even where nothing visible follows.
export const criticalWarnings = (stderr) => stderr.split('\n').filter((line) => /-CRITICAL \*\*/.test(line));

// Starts the program; `exited` resolves with its code, signal and standard error, and `stderr()` answers
// what it has written there so far.
export function startBrevix(bin, args, env, { argv0 } = {}) {
  const child = spawn(bin, args, { env, argv0, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      child.stderr.on('end', () => resolve({ code, signal, stderr }));
      if (child.stderr.readableEnded) resolve({ code, signal, stderr });
    });
  });
  return { child, exited, stderr: () => stderr, running: () => child.exitCode === null && child.signalCode === null };
}

// A whole stored settings record for tests: the program's defaults, made quiet (no first-run greeting,
// toast or update check) and saving (into the default folder unless `save_dir` says otherwise).
export function storedSettings(overrides = {}) {
  return {
    shortcut: 'Control+Backquote', copy_to_clipboard: true, save_enabled: true, open_editor: false,
    save_dir: '', filename_pattern: 'brevix-{yyyy}{MM}{dd}-{HH}{mm}{ss}', image_format: 'png', jpeg_quality: 90,
    show_toast: false, autostart: false, show_tray_icon: true, first_run_done: true,
    auto_check_updates: false, skipped_version: '', ...overrides,
  };
}

// Where the program keeps its settings under a home made by freshHome().
export const settingsPath = (home) => path.join(home.root, '.config', 'Brevix', 'settings.json');

export async function settingsShown(driver) {
  return (await driver.windows()).some((w) => w.label === 'settings' && w.visible);
}

// The settings window is shown and its page has booted with the page API.
export async function settingsPageReady(driver) {
  return (await settingsShown(driver)) &&
    driver.eval('settings', 'return document.readyState === "complete" && !!window.__BREVIX__;');
}

// Starts the program with the automation socket on `home` (by default a fresh one of its own, removed by
// stop()), its settings file holding `settings` when given (an object, or a function of the home giving
// one), and waits until the socket answers; an early
// exit fails with the program's code and standard error. quit() expects it to end with code 0; stop()
// ends whatever is left; shutdown() asks politely first and checks nothing, for after() hooks.
export async function launchBrevix({ bin = process.env.BREVIX_BIN, home, settings, env = {}, args = [], argv0 } = {}) {
  const ownHome = !home;
  home ??= freshHome();
  const settingsFile = settingsPath(home);
  if (settings !== undefined) {
    fs.mkdirSync(path.dirname(settingsFile), { recursive: true });
    const stored = typeof settings === 'function' ? settings(home) : settings;
    fs.writeFileSync(settingsFile, JSON.stringify(stored, null, 2));
  }
  const socket = home.socket();
  const proc = startBrevix(bin, args, home.env({ BREVIX_TEST_SOCKET: socket, ...env }), { argv0 });
  const driver = new Driver(socket, { exited: proc.exited });
  const run = {
    driver, proc, home, settingsFile,
    async quit() {
      assert.deepEqual(await driver.quit(), { ok: true });
      driver.close();
      const r = await withDeadline(proc.exited, 20000, 'quit');
      if (r.code !== 0 || r.signal) assert.fail(exitReport(r));
    },
    // A program that died by itself shows how, unless an error already did.
    async stop() {
      driver.close();
      const died = !proc.running();
      if (!died) proc.child.kill('SIGKILL');
      const r = await proc.exited;
      if (died && (r.code !== 0 || r.signal) && !r.shown) process.stderr.write(`${exitReport(r)}\n`);
      if (ownHome) home.remove();
    },
    async shutdown() {
      await driver.quit().catch(() => {});
      driver.close();
      await withDeadline(proc.exited, 20000, 'quit').catch(() => null);
      await run.stop();
    },
  };
  try {
    await Promise.race([
      driver.connect(),
      proc.exited.then((r) => { throw new Error(`before it opened its automation socket, ${exitReport(r)}`); }),
    ]);
  } catch (e) {
    await run.stop();
    throw e;
  }
  return run;
}

// launchBrevix(options), then body(run) once the settings page is ready; the program must then quit with
// code 0, and is stopped and its home removed in any case.
export async function withBrevix(options, body) {
  const run = await launchBrevix(options);
  try {
    await waitFor('the settings page', () => settingsPageReady(run.driver));
    await body(run);
    await run.quit();
  } finally {
    await run.stop();
  }
}

export const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();

// The first X window whose title matches `pattern` (xdotool's --name regular expression), or null.
export function findXWindow(pattern) {
  try { return xdotool('search', '--name', pattern).split('\n')[0]; } catch { return null; }
}

// Answers the file dialog titled `title`: the key `select` opens or selects its name field, `file` is typed
// and Return pressed. Keys typed while the chooser still switches its view can be lost, and the name field
// may swallow a Return while it completes the name: until the dialog goes, the name field is asked for again,
// its text selected (Control+A) and typed afresh, sent to the dialog's window so that none reach another should it close meanwhile. The
// window is looked up afresh each time: the one found first may have been replaced by the time keys follow.
export async function answerFileDialog(title, select, file) {
  const pattern = `^${title}$`;
  const first = await waitFor(`the dialog "${title}"`, () => findXWindow(pattern));
  xdotool('windowfocus', '--sync', first);
  xdotool('key', '--clearmodifiers', select);
  xdotool('type', '--delay', 10, file);
  let tries = 0;
  await waitFor(`the dialog "${title}" to take ${file}`, () => {
    const dialog = findXWindow(pattern);
    if (!dialog) return true;
    if (tries++ % 2) {
      // The first `select` may have come before the chooser took keys: ask for the name field again.
      xdotool('key', '--window', dialog, select);
      xdotool('key', '--window', dialog, 'ctrl+a');
      xdotool('type', '--window', dialog, '--delay', 10, file);
    }
    xdotool('key', '--window', dialog, 'Return');
    return false;
  }, { interval: 500 });
}

// The settings window's "open image" button, then the open dialog answered with the file's path.
export async function openImageThroughDialog(driver, file) {
  await waitFor('the open image button', () => driver.eval('settings',
    "return document.readyState === 'complete' && !!document.getElementById('open-image-btn');"));
  await driver.eval('settings', "document.getElementById('open-image-btn').click(); return true;");
  await answerFileDialog('Open image in Brevix editor', 'ctrl+l', file);
}

// Every X window whose title matches `pattern` (xdotool's --name regular expression); none gives [].
export function findXWindows(pattern) {
  try { return xdotool('search', '--name', pattern).split('\n').filter(Boolean); } catch { return []; }
}

// A press of the first button at `from`, moves through the middle to `to`, and the release, in
// coordinates of the X window `window`.
export function dragInWindow(window, [x0, y0], [x1, y1]) {
  xdotool('mousemove', '--window', window, x0, y0, 'mousedown', 1,
    'mousemove', '--window', window, (x0 + x1) >> 1, (y0 + y1) >> 1,
    'mousemove', '--window', window, x1, y1, 'mouseup', 1);
}

// Closes the dialog titled `title` with Escape pressed in it, as a cancel, and waits until it has gone.
export async function cancelDialog(title) {
  const pattern = `^${title}$`;
  const dialog = await waitFor(`the dialog "${title}"`, () => findXWindow(pattern));
  await waitFor(`the dialog "${title}" to close`, () => {
    if (!findXWindow(pattern)) return true;
    xdotool('windowfocus', '--sync', dialog);
    xdotool('key', 'Escape');
    return false;
  }, { interval: 500 });
}

// Picks the tray menu item `item` ("quit", "capture", …) as a click on it would.
export async function pickTrayItem(driver, item) {
  const r = await driver.request({ op: 'tray', item });
  if (!r.ok) throw new Error(r.error);
}
