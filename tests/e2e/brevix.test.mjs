// End-to-end runs of a test build of Brevix under Xvfb, each with a fresh home: start-up and quit, the
// "--autostart" flag, a second start, "--capture" and fatal start-up errors.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, test } from 'node:test';

import {
  freshHome, launchBrevix, settingsShown, startBrevix, waitFor, withDeadline,
} from '../support/brevix_driver.mjs';

const bin = process.env.BREVIX_BIN;
assert.ok(bin, 'BREVIX_BIN names the program under test');

const started = [];
async function stopAll() {
  for (const p of started.splice(0)) {
    if (p.running()) p.child.kill('SIGKILL');
    await p.exited;
  }
}
after(stopAll);

// Runs a test body with a home of its own; whatever it started is stopped before the home goes.
async function withHome(body, makeHome = async () => freshHome()) {
  const home = await makeHome();
  try {
    await body(home);
  } finally {
    await stopAll();
    home.remove();
  }
}

// Starts the program on `home` with the automation socket and waits until it answers.
async function launch(home, args = [], { argv0 } = {}) {
  const run = await launchBrevix({ bin, home, args, argv0 });
  started.push(run.proc);
  return run;
}

// A home whose first run is over, so the settings window depends on the flag alone.
async function homeAfterFirstRun() {
  const home = freshHome();
  const run = await launch(home);
  await waitFor('the first-run settings window', () => settingsShown(run.driver));
  await run.quit();
  return home;
}

test('starts, keeps running with its windows, and quits with code 0', async () => {
  await withHome(async (home) => {
    const run = await launch(home);
    // A first run shows the settings window on our page origin.
    await waitFor('the settings window', () => settingsShown(run.driver));
    const settings = (await run.driver.windows()).find((w) => w.label === 'settings');
    assert.match(settings.url, /^brevix:\/\/localhost\//);
    assert.ok(run.proc.running(), 'still running');
    await waitFor('the settings page', () => run.driver.eval('settings',
      'return document.readyState === "complete" && location.href === "brevix://localhost/index.html";'));
    await run.quit();
  });
});

test('closing the settings window keeps it running; destroying its last window ends it with code 0', async () => {
  await withHome(async (home) => {
    const run = await launch(home);
    await waitFor('the settings window', () => settingsShown(run.driver));
    const destroy = (label) => run.driver.eval(label,
      'setTimeout(() => window.__BREVIX__.window.current.destroy(), 0); return true;');
    const labels = async () => (await run.driver.windows()).map((w) => w.label);
    await waitFor('the pages', async () => {
      for (const label of await labels())
        if (!await run.driver.eval(label, 'return document.readyState === "complete" && !!window.__BREVIX__;')) return false;
      return true;
    });
    // Closed the way its title-bar button would, by its own page; after the answer, which a window already
    // gone cannot give.
    await run.driver.eval('settings', 'setTimeout(() => window.__BREVIX__.window.current.close(), 0); return true;');
    await waitFor('the settings window to go', async () => !(await labels()).includes('settings'));
    const rest = await labels();
    assert.ok(rest.length > 0 && rest.every((l) => l.startsWith('overlay-')), rest.join());
    assert.ok(run.proc.running(), 'the hidden overlays keep it running');
    for (const label of rest) await destroy(label);
    const r = await withDeadline(run.proc.exited, 20000, 'the end after the last window');
    assert.equal(r.code, 0, r.stderr);
  });
});

test('"--autostart" counts only as the exact whole argument, in any position', async () => {
  await withHome(async (home) => {
    const cases = [
      { args: ['--autostart'], shown: false },
      { args: ['one', '--autostart', 'two'], shown: false },
      { args: [], argv0: '--autostart', shown: false },
      { args: [], shown: true },
      { args: ['--Autostart'], shown: true },
      { args: ['-autostart'], shown: true },
      { args: ['autostart'], shown: true },
      { args: ['--autostart=1'], shown: true },
      { args: ['--autostart '], shown: true },
    ];
    for (const c of cases) {
      const run = await launch(home, c.args, { argv0: c.argv0 });
      // The start-up routine has run before the channel answers its first request.
      assert.equal(await settingsShown(run.driver), c.shown, JSON.stringify(c));
      await run.quit();
    }
  }, homeAfterFirstRun);
});

test('a first run shows the settings window even when started with "--autostart"', async () => {
  await withHome(async (home) => {
    const run = await launch(home, ['--autostart']);
    assert.equal(await settingsShown(run.driver), true);
    await run.quit();
  });
});

// The second start hands over before it looks for a display: one it could not use, or a display platform
// the full start refuses, changes nothing.
for (const { name, env } of [
  { name: '', env: {} },
  { name: ' with no display of its own', env: { DISPLAY: '', WAYLAND_DISPLAY: '', BREVIX_PLATFORM: 'none' } },
]) {
  test(`a second start${name} hands over, exits 0 and the first keeps running`, async () => {
    await withHome(async (home) => {
      const first = await launch(home, ['--autostart']);
      assert.equal(await settingsShown(first.driver), false);
      const second = startBrevix(bin, ['--autostart'], home.env(env));
      started.push(second);
      const r = await withDeadline(second.exited, 20000, 'the second start');
      assert.equal(r.code, 0, r.stderr);
      // The running instance brings up its settings window for the second start.
      await waitFor('the settings window of the first instance', () => settingsShown(first.driver));
      assert.ok(first.proc.running());
      await first.quit();
    }, homeAfterFirstRun);
  });
}

const overlayShown = async (driver) => (await driver.windows()).some((w) => w.label.startsWith('overlay-') && w.visible);

// What a desktop key runs: the program with "--capture", or the capture starter beside it, which hands
// over without loading the program (and becomes `brevix --capture` when none runs).
const captureCommands = [
  { name: '"--capture"', bin, args: ['--capture'] },
  { name: 'brevix-capture', bin: path.join(path.dirname(bin), 'brevix-capture'), args: [] },
];

for (const c of captureCommands) {
  test(`${c.name} to a second start captures in the running instance instead of showing the settings`, async () => {
    await withHome(async (home) => {
      const first = await launch(home, ['--autostart']);
      assert.equal(await overlayShown(first.driver), false);
      const second = startBrevix(c.bin, c.args, home.env());
      started.push(second);
      const r = await withDeadline(second.exited, 20000, 'the second start');
      assert.equal(r.code, 0, r.stderr);
      await waitFor('the selection overlay of the first instance', () => overlayShown(first.driver));
      assert.equal(await settingsShown(first.driver), false);
      await first.quit();
    }, homeAfterFirstRun);
  });

  test(`${c.name} with no instance running starts quietly and captures once ready`, async () => {
    await withHome(async (home) => {
      const run = await launchBrevix({ bin: c.bin, home, args: c.args });
      started.push(run.proc);
      await waitFor('the selection overlay', () => overlayShown(run.driver));
      assert.equal(await settingsShown(run.driver), false);
      await run.quit();
    }, homeAfterFirstRun);
  });
}

test('fatal start-up errors exit 101 with their text', async () => {
  await withHome(async (home) => {
    const cases = [
      { env: { DISPLAY: '' }, text: 'error while building Brevix: no X display (DISPLAY is not set)\n' },
      { env: { DISPLAY: ':4321' }, text: 'error while building Brevix: cannot open the X display ":4321"\n' },
    ];
    for (const c of cases) {
      const env = home.env(c.env);
      const proc = startBrevix(bin, [], env);
      started.push(proc);
      const r = await withDeadline(proc.exited, 20000, 'a failing start');
      assert.equal(r.code, 101);
      assert.equal(r.stderr, c.text);
    }
  });
});
