// A capture in a headless Wayland session (with-sway.sh or with-gnome.sh), Brevix a native Wayland client:
// an overlay on each output exactly covering it, a drag saving exactly the compositor's own picture of
// that region, the same PNG on the clipboard after the overlays have gone, and Escape or a right-click
// ending a capture with no file. The fixture window shows known pixels on every output.
// On KWin the pictures come through KWin's own screenshot call, which the session opens to every program
// unless BX_KWIN_SCREENSHOT_CHECKS=1 leaves it to KWin's check of the caller's installed launcher: with
// BX_KWIN_LAUNCHER=1 the test installs Brevix's launcher for the build's program first, so KWin allows
// it; without one KWin refuses, and BX_KWIN_EXPECT_PORTAL=1 says the Screenshot portal must take over.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, test } from 'node:test';

import {
  criticalWarnings, launchBrevix, pickTrayItem, storedSettings, waitFor,
} from '../../support/brevix_driver.mjs';
import { decodePng } from '../../support/png.mjs';
import { WaylandInput } from '../../support/wayland_input.mjs';
import {
  bindShortcut, compositor, cropImage, outputs, readClipboard, screenshot, showFixture, showsPattern,
} from '../../support/wayland_session.mjs';

// GNOME's portal answers a screenshot in about 0.4 s on a loaded machine, a first overlay takes ~0.2 s more.
const deadline = { timeout: 30000 };

let run;
let input;
let fixture;
let shots;
let layout;

const overlays = async () => (await run.driver.windows()).filter((w) => w.label.startsWith('overlay') && w.visible);
// A save writes a hidden temporary file first and renames it into place.
const files = () => (fs.existsSync(shots) ? fs.readdirSync(shots).filter((n) => !n.startsWith('.')) : []);

// The RGBA pixels of a decoded PNG.
const rgba = (image) => cropImage(image, 0, 0, image.w, image.h);

// Installs the launcher as `cmake --install` writes it, for the program under test and into the
// session's own applications folder, where KWin looks.
function installLauncher() {
  const root = fileURLToPath(new URL('../../..', import.meta.url));
  const out = path.join(process.env.XDG_RUNTIME_DIR, 'brevix.desktop');
  execFileSync('cmake', [`-DBX_LAUNCHER_IN=${path.join(root, 'config/brevix.desktop.in')}`,
    `-DBX_LAUNCHER_OUT=${out}`, `-DBX_BINDIR=${path.dirname(fs.realpathSync(process.env.BREVIX_BIN))}`,
    `-DBX_DATADIR=${path.join(process.env.HOME, '.local/share')}`, '-P', path.join(root, 'src/main/install_launcher.cmake')]);
}

// What Brevix says once when KWin refuses it KWin's screenshot call.
const kwinRefusal = /KWin refuses its screenshot call to this program; the Screenshot portal takes over/;

before(async () => {
  if (process.env.BX_KWIN_LAUNCHER === '1') installLauncher();
  input = await WaylandInput.start();
  await input.move(5, 5);
  fixture = await showFixture();
  layout = outputs().sort((a, b) => a.x - b.x);
  // Started as a session starts it: no settings window over the fixture, and in the session's runtime
  // folder, where a `brevix --capture` the desktop runs finds it.
  run = await launchBrevix({
    args: ['--autostart'], settings: (home) => storedSettings({ save_dir: path.join(home.root, 'shots') }),
    env: { XDG_RUNTIME_DIR: process.env.XDG_RUNTIME_DIR },
  });
  shots = path.join(run.home.root, 'shots');
});

after(async () => {
  await run?.shutdown();
  await input?.close();
  await fixture?.close();
  // GTK on Wayland has calls that only X11 can answer; none of them is made.
  if (run) assert.deepEqual(criticalWarnings(run.proc.stderr()), [], 'critical warnings in the program\'s standard error');
  // Every capture above came through the path expected: KWin's call, or the portal once KWin refused.
  if (run && compositor === 'kwin') {
    const stderr = run.proc.stderr();
    assert.equal(kwinRefusal.test(stderr), process.env.BX_KWIN_EXPECT_PORTAL === '1', stderr);
    assert.doesNotMatch(stderr, /the Screenshot portal takes over this time/);
  }
});

afterEach(async () => {
  // A failed case may leave its capture up: the next starts from a clear screen.
  if ((await overlays()).length) await input.key('Escape');
  await waitFor('the overlays to go', async () => (await overlays()).length === 0, deadline);
  for (const f of files()) fs.rmSync(path.join(shots, f));
});

// Starts a capture (as the tray's item does unless `start` says how) and waits until an overlay shows on every output, each page armed
// (its show hook has run) and the compositor showing it there, as the person sees it before dragging: a page
// is armed before GNOME has its window fullscreen on the output, and a press then goes to the window below.
// Answers the pages' sizes.
async function startCapture(start = () => pickTrayItem(run.driver, 'capture')) {
  await start();
  const shown = await waitFor('an overlay on every output', async () => {
    const list = await overlays();
    return list.length === layout.length && list;
  }, deadline);
  const sizes = await Promise.all(shown.map((w) => waitFor(`${w.label}'s page`, () => run.driver.eval(w.label,
    'return document.documentElement.classList.contains("live") ? [innerWidth, innerHeight] : null;'))));
  for (const o of layout) {
    await waitFor(`the overlay over all of ${o.name}`, async () => {
      const { png } = await screenshot({ output: o.name });
      // The fixture nowhere on a grid of small patches across the output, its corners included.
      const n = 8;
      const spots = [0, 0.5, 1].flatMap((fx) => [0, 0.5, 1].map((fy) =>
        [Math.round(fx * (o.modeW - n)), Math.round(fy * (o.modeH - n))]));
      return spots.every(([px, py]) => !showsPattern(png, o.x + px, o.y + py, n, n, { at: [px, py] }));
    }, { ...deadline, interval: 200 });
  }
  return sizes;
}

test('an overlay on each output exactly covers it, dimming every corner of it', async () => {
  const before_ = decodePng((await screenshot()).png);
  const sizes = await startCapture();
  assert.deepEqual(sizes.map(([w, h]) => `${w}x${h}`).sort(), layout.map((o) => `${o.w}x${o.h}`).sort());
  // The frozen picture under the dim, at every corner of every output: no pixel as it was.
  await waitFor('the dim on every output', async () => {
    const now = decodePng((await screenshot()).png);
    return layout.every((o) => {
      const s = o.modeW / o.w;
      const x0 = Math.round(o.x * s);
      const y0 = Math.round(o.y * s);
      return [[0, 0], [o.modeW - 2, 0], [0, o.modeH - 2], [o.modeW - 2, o.modeH - 2]].every(([dx, dy]) =>
        !cropImage(now, x0 + dx, y0 + dy, 2, 2).equals(cropImage(before_, x0 + dx, y0 + dy, 2, 2)));
    });
  }, { ...deadline, interval: 200 });
});

// The output shows the fixture's pattern again: GNOME fades a hidden overlay out for a moment.
const settled = (o) => waitFor(`${o.name} to show the fixture again`,
  async () => showsPattern((await screenshot({ output: o.name })).png, o.x, o.y, o.modeW, o.modeH), { ...deadline, interval: 200 });

// Captures `region` of output `o` by a drag, `prepare` (what the person does first) and `start` (how the
// capture starts, as for startCapture) done before it: the file saved holds exactly the compositor's own
// picture of the region. Answers the file's image once the overlays have gone, the file removed.
async function dragCapture(o, region, { prepare = async () => {}, start } = {}) {
  await settled(o);
  const reference = decodePng((await screenshot({ region })).png);
  await prepare();
  await startCapture(start);
  await input.drag([region.x, region.y], [region.x + region.w, region.y + region.h]);
  const [name] = await waitFor('the saved file', () => files().length === 1 && files(), deadline);
  const saved = decodePng(fs.readFileSync(path.join(shots, name)));
  await waitFor('the overlays to go', async () => (await overlays()).length === 0, deadline);
  fs.rmSync(path.join(shots, name));
  assert.deepEqual([saved.w, saved.h], [reference.w, reference.h], o.name);
  assert.ok(rgba(saved).equals(rgba(reference)), `the file from ${o.name} is the compositor's picture`);
  return saved;
}

test('a drag on each output saves exactly what the compositor shows there, and the clipboard keeps it', async () => {
  for (const o of layout) {
    const saved = await dragCapture(o, { x: o.x + 40, y: o.y + 30, w: 200, h: 150 });
    // Read only now: the overlay that set it has gone.
    const clip = decodePng(await readClipboard('image/png'));
    assert.ok(rgba(clip).equals(rgba(saved)), `the clipboard from ${o.name} holds the file's pixels`);
  }
});

test('Escape and a right-click, also during a drag, end a capture with no file', async () => {
  const o = layout[layout.length - 1];
  const cancels = {
    Escape: () => input.key('Escape'),
    'right-click': () => input.click('right'),
    'Escape in a drag': async () => {
      await input.press('left');
      await input.move(o.x + 200, o.y + 160);
      await input.key('Escape');
      await input.release('left');
    },
  };
  for (const [name, cancel] of Object.entries(cancels)) {
    await input.move(o.x + 60, o.y + 60);
    await startCapture();
    await cancel();
    await waitFor(`${name} to end the capture`, async () => (await overlays()).length === 0, deadline);
    assert.deepEqual(files(), [], name);
  }
});

// The person works in another program on an output, then presses the capture key: on GNOME Brevix's own
// keybinding (its stored shortcut, Control+Backquote), elsewhere one bound as the settings page tells the
// user to: to the capture starter beside the program. The overlay covers that program's window and takes the drag.
// KWin binds keys through the GlobalShortcuts portal, whose KDE side needs Plasma's shortcut daemon, which the
// headless KWin session does not run.
const desktopKey = compositor === 'kwin' ? { skip: 'no shortcut daemon in the headless KWin session' } : {};

// Runs body(start) with the desktop key bound; start() presses it until a capture starts (the desktop grabs
// the key a moment after the binding is made). Where the session tells when the key ran its command, one
// press that ran it is enough: a press more would end a capture that is slow to show on a loaded machine.
async function withDesktopKey(body) {
  const binding = compositor === 'gnome' ? null
    : await bindShortcut('Control+grave', [path.join(path.dirname(process.env.BREVIX_BIN), 'brevix-capture')]);
  try {
    await body(() => waitFor('the key to start a capture', async () => {
      const ran = binding?.fired;
      await input.key('Control+grave');
      const started = ran === undefined
        ? async () => (await overlays()).length > 0
        : () => binding.fired > ran;
      return waitFor('a capture', started, { timeout: 3000 }).catch(() => false);
    }, deadline));
  } finally {
    binding?.unbind();
  }
}

test('a capture from the desktop key after a click in another window covers it and takes the drag', desktopKey, async () => {
  await withDesktopKey(async (start) => {
    for (const o of layout) {
      const prepare = async () => {
        fixture.skip();
        await input.move(o.x + 400, o.y + 300);
        await input.click();
        await fixture.nextEvent(/^button left up/);
      };
      await dragCapture(o, { x: o.x + 60, y: o.y + 50, w: 180, h: 120 }, { prepare, start });
    }
  });
});

// As the shortcut does under X11: the key pressed again while the overlays show (a second
// `brevix --capture` reaching the running instance) ends the capture, also during a drag.
test('the desktop key again, also during a drag, ends a capture with no file', desktopKey, async () => {
  const o = layout[0];
  await withDesktopKey(async (start) => {
    for (const during of [false, true]) {
      await input.move(o.x + 60, o.y + 60);
      await startCapture(start);
      if (during) {
        await input.press('left');
        await input.move(o.x + 200, o.y + 160);
      }
      await input.key('Control+grave');
      await waitFor('the key to end the capture', async () => (await overlays()).length === 0, deadline);
      if (during) await input.release('left');
      assert.deepEqual(files(), [], during ? 'during a drag' : 'before a drag');
    }
  });
});
