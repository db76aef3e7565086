// In a real WebKitGTK window of a test build: the served page policy is enforced (a style without the
// page's nonce is blocked, connections go nowhere but our origin) and the page API's built-in operations
// pass the permission gate.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchBrevix, settingsPageReady, waitFor } from '../support/brevix_driver.mjs';

assert.ok(process.env.BREVIX_BIN, 'BREVIX_BIN names the program under test');

let run, home, driver;

before(async () => {
  run = await launchBrevix();
  ({ home, driver } = run);
  await waitFor('the settings page with its page API', () => settingsPageReady(driver));
});

after(async () => {
  await run?.shutdown();
});

async function overlayLabel() {
  return waitFor('an overlay window with its page loaded', async () => {
    for (const w of await driver.windows()) {
      if (!w.label.startsWith('overlay-')) continue;
      if (await driver.eval(w.label, 'return document.readyState === "complete"')) return w.label;
    }
    return null;
  });
}

test('a style without the page nonce is blocked; one with it applies', async () => {
  const label = await overlayLabel();
  const r = await driver.eval(label, `
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
    const served = document.querySelector('style');
    const probe = document.createElement('div');
    probe.id = 'bx-probe';
    probe.style.display = 'block';
    document.body.appendChild(probe);
    const bad = document.createElement('style');
    bad.textContent = '#bx-probe { width: 123px; }';
    document.head.appendChild(bad);
    const good = document.createElement('style');
    good.nonce = served ? served.nonce : '';
    good.textContent = '#bx-probe { height: 45px; }';
    document.head.appendChild(good);
    const attr = document.createElement('div');
    attr.setAttribute('style', 'width: 77px');
    document.body.appendChild(attr);
    await new Promise((ok) => setTimeout(ok, 200));
    return {
      servedNonce: served ? served.nonce : null,
      attrHidden: served ? served.getAttribute('nonce') : null,
      width: getComputedStyle(probe).width,
      height: getComputedStyle(probe).height,
      attrWidth: getComputedStyle(attr).width,
      violations,
    };`);
  assert.match(r.servedNonce ?? '', /^[0-9]+$/, 'the served style element carries a numeric nonce');
  assert.notEqual(r.width, '123px', 'a style element without the nonce is blocked');
  assert.equal(r.height, '45px', 'a style element with the nonce applies');
  assert.notEqual(r.attrWidth, '77px', 'a style attribute is blocked on a page with a style nonce');
  assert.ok(r.violations.some((d) => d.startsWith('style-src')), JSON.stringify(r.violations));
});

test('connections go nowhere but our own origin', async () => {
  const r = await driver.eval('settings', `
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective + ' ' + e.blockedURI));
    let outcome;
    try { await fetch('http://127.0.0.1:9/x'); outcome = 'fetched'; } catch (e) { outcome = 'refused'; }
    await new Promise((ok) => setTimeout(ok, 100));
    return { outcome, violations };`);
  assert.equal(r.outcome, 'refused');
  assert.ok(r.violations.some((v) => v.startsWith('connect-src')), JSON.stringify(r.violations));
});

test('window operations outside the grants are refused and change nothing', async () => {
  const r = await driver.eval('settings', `
    const api = window.__BREVIX__;
    const out = {};
    for (const [name, run] of [
      ['minimize', () => api.invoke('plugin:window|minimize')],
      ['hide', () => api.invoke('plugin:window|hide')],
      ['autostart', () => api.autostart.enable()],
      ['shortcut', () => api.globalShortcut.register({ shortcut: 'Control+KeyQ' })],
      ['updater', () => api.updater.check()],
    ]) {
      try { out[name] = ['resolved', await run()]; } catch (e) { out[name] = ['rejected', e]; }
    }
    return out;`);
  assert.deepEqual(r.minimize, ['rejected', 'plugin:window|minimize not allowed']);
  assert.deepEqual(r.hide, ['rejected', 'plugin:window|hide not allowed']);
  assert.deepEqual(r.autostart, ['rejected', 'plugin:autostart|enable not allowed']);
  assert.deepEqual(r.shortcut, ['rejected', 'plugin:global-shortcut|register not allowed']);
  assert.deepEqual(r.updater, ['rejected', 'plugin:updater|check not allowed']);
  const settings = (await driver.windows()).find((w) => w.label === 'settings');
  assert.equal(settings?.visible, true, 'the window is unchanged');
  assert.equal(fs.existsSync(path.join(home.root, '.config', 'autostart')), false);
});

test('granted operations run on the calling window', async () => {
  const r = await driver.eval('settings', `
    const api = window.__BREVIX__;
    const off = await api.event.listen('update-status', () => {});
    await off();
    const title = await api.window.current.setTitle('Brevix probe');
    return { title };`);
  assert.equal(r.title, null);
});

test('the page API knows its window label', async () => {
  assert.equal(await driver.eval('settings', 'return window.__BREVIX__.window.current.label'), 'settings');
});

// Last: it ends with the settings window destroyed.
test('a close request goes to the page, which may hold it back or let the window go', async () => {
  await driver.eval('settings', `
    const win = window.__BREVIX__.window.current;
    window.__bxHeld = 0;
    window.__bxOff = await win.onCloseRequested((e) => { window.__bxHeld++; e.preventDefault(); });
    await win.close();
    return true;`);
  await waitFor('the page to hold the close back', () => driver.eval('settings', 'return window.__bxHeld === 1'));
  assert.ok((await driver.windows()).some((w) => w.label === 'settings' && w.visible), 'the window stays');

  await driver.eval('settings', `
    const win = window.__BREVIX__.window.current;
    await window.__bxOff();
    await win.onCloseRequested(() => { window.__bxSeen = true; });
    setTimeout(() => win.close(), 0);
    return true;`);
  await waitFor('the window to be destroyed', async () =>
    !(await driver.windows()).some((w) => w.label === 'settings'));
});
