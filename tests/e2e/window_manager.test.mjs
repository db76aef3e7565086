// The update window under a real window manager: it can be closed and moved, but neither minimised nor
// maximised, while an ordinary window of the same program keeps both.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { after, test } from 'node:test';

import { waitFor, withBrevix, findXWindow } from '../support/brevix_driver.mjs';

assert.ok(process.env.BREVIX_BIN, 'BREVIX_BIN names the program under test');

const xprop = (...args) => {
  try { return execFileSync('xprop', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }); } catch { return ''; }
};

// The actions the window manager lists for a window, once it has managed it.
function allowedActions(id) {
  const m = /= (.*)$/m.exec(xprop('-id', id, '_NET_WM_ALLOWED_ACTIONS'));
  return m ? m[1].split(', ').map((a) => a.replace(/^_NET_WM_ACTION_/, '')) : null;
}

const wm = spawn('xfwm4', ['--compositor=off'], { stdio: 'ignore' });
after(() => wm.kill());

test('the update window offers neither minimise nor maximise', async () => {
  await waitFor('the window manager', () => /window id # 0x/.test(xprop('-root', '_NET_SUPPORTING_WM_CHECK')));
  await withBrevix({ settings: { first_run_done: true, auto_check_updates: false } }, async ({ driver }) => {
    await driver.eval('settings', 'await window.__BREVIX__.invoke("update_open_window"); return true;');
    const update = await waitFor('the update window', () => findXWindow('^Brevix Update$'));
    const updateActions = await waitFor('its allowed actions', () => allowedActions(update));
    for (const a of ['MINIMIZE', 'MAXIMIZE_HORZ', 'MAXIMIZE_VERT']) assert.ok(!updateActions.includes(a), `${a} in ${updateActions}`);
    for (const a of ['CLOSE', 'MOVE']) assert.ok(updateActions.includes(a), `${a} missing from ${updateActions}`);
    assert.match(xprop('-id', update, '_MOTIF_WM_HINTS'), /=/, 'the hints are set on the window');

    const settingsId = await waitFor('the settings window', () => findXWindow('^Brevix Settings$'));
    const settingsActions = await waitFor('its allowed actions', () => allowedActions(settingsId));
    for (const a of ['MINIMIZE', 'MAXIMIZE_HORZ']) assert.ok(settingsActions.includes(a), `${a} missing from ${settingsActions}`);
  });
});
