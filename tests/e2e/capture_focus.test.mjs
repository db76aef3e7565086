// The capture shortcut hides the settings window when it has the focus, although the shortcut's own key
// grab is active while the press is handled (the key is held down here until the overlays show), and
// shows it again when the capture ends.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { waitFor, withBrevix, xdotool } from '../support/brevix_driver.mjs';

assert.ok(process.env.BREVIX_BIN, 'BREVIX_BIN names the program under test');

const windowNamed = async (driver, label) => (await driver.windows()).find((w) => w.label === label);
const overlayShown = async (driver) =>
  (await driver.windows()).some((w) => w.label.startsWith('overlay-') && w.visible);

test('the shortcut hides the focused settings window before the capture and brings it back after', async () => {
  await withBrevix({}, async ({ driver }) => {
    await waitFor('the settings window to have the focus', async () => (await windowNamed(driver, 'settings'))?.focused);
    xdotool('keydown', 'ctrl+grave');
    try {
      await waitFor('the overlays', () => overlayShown(driver));
      assert.equal((await windowNamed(driver, 'settings')).visible, false, 'the settings window stays in the capture');
    } finally {
      xdotool('keyup', 'ctrl+grave');
    }
    xdotool('key', 'Escape');
    await waitFor('the capture to end', async () => !(await overlayShown(driver)));
    await waitFor('the settings window again', async () => (await windowNamed(driver, 'settings'))?.visible);
  });
});
