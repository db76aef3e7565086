// The real program checks a loopback HTTPS update server (its own CA and a throw-away signing key): the
// pages hear "checking" then "available", the settings page's update line and the tray label follow; a
// download that trickles gives up, and checks answer while it runs.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { waitFor, withBrevix } from '../support/brevix_driver.mjs';

assert.ok(process.env.BREVIX_BIN, 'BREVIX_BIN names the program under test');

function makeCertificates(dir) {
  const run = (args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
  run(['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'ca.key',
    '-out', 'ca.pem', '-days', '2', '-subj', '/CN=BrevixTestCA', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign']);
  run(['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'srv.key',
    '-out', 'srv.csr', '-subj', '/CN=localhost']);
  fs.writeFileSync(path.join(dir, 'ext.cnf'), 'subjectAltName=DNS:localhost,IP:127.0.0.1\n');
  run(['x509', '-req', '-in', 'srv.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'srv.pem',
    '-days', '2', '-extfile', 'ext.cnf']);
}

// The configuration's form of a minisign public key: base64 of the two-line key file.
function publicKeySetting() {
  const { publicKey } = crypto.generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const record = Buffer.concat([Buffer.from('Ed'), crypto.randomBytes(8), raw]);
  return Buffer.from(`untrusted comment: test key\n${record.toString('base64')}\n`).toString('base64');
}

const platformKey = `linux-${os.arch() === 'x64' ? 'x86_64' : os.arch()}`;

// Runs `fn` against the program, its updater pointed at a loopback HTTPS server that offers 0.9.0 (with the
// package at /pkg) and hands other paths to `serve(req, res)`. `fn` gets the driver and the server's count
// of manifest requests.
async function withUpdateServer(serve, fn) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bx-upd-'));
  makeCertificates(dir);
  let manifestRequests = 0;
  const server = https.createServer({
    key: fs.readFileSync(path.join(dir, 'srv.key')), cert: fs.readFileSync(path.join(dir, 'srv.pem')),
  }, (req, res) => {
    if (req.url !== '/brevix/latest.json') { serve(req, res); return; }
    manifestRequests += 1;
    res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({
      version: '0.9.0', notes: 'Sharper arrows', date: '2026-12-01T10:00:00+01:00',
      packages: { [platformKey]: { url: `https://127.0.0.1:${server.address().port}/pkg`, signature: 's' } },
    }));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const updaterFile = path.join(dir, 'updater.json');
  fs.writeFileSync(updaterFile, JSON.stringify({
    endpoints: [`https://127.0.0.1:${server.address().port}/brevix/latest.json`],
    pubkey: publicKeySetting(), install_mode: 'passive', ca_file: path.join(dir, 'ca.pem'),
  }));

  try {
    await withBrevix({
      settings: { first_run_done: true, auto_check_updates: false },
      env: { BREVIX_TEST_UPDATER_SETTINGS: updaterFile, no_proxy: '127.0.0.1,localhost' },
    }, ({ driver }) => fn(driver, () => manifestRequests));
  } finally {
    server.closeAllConnections();
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('a check asked for from the settings page finds the offered update', async () => {
  await withUpdateServer((req, res) => res.writeHead(404).end(), async (driver) => {
    assert.equal((await driver.request({ op: 'probe', name: 'tray-updates-label' })).value, 'Check for Updates…');
    await driver.eval('settings', `
      window.__states = [];
      await window.__BREVIX__.event.listen('update-status', (e) => window.__states.push(e.payload.state));
      return true;`);

    const answer = await driver.eval('settings', 'return await window.__BREVIX__.invoke("update_check");');
    assert.equal(answer.state, 'available');
    assert.equal(answer.version, '0.9.0');
    assert.equal(answer.date, '2026-12-01');
    assert.deepEqual(await driver.eval('settings', 'return window.__states;'), ['checking', 'available']);

    await waitFor('the settings page to show the offer', async () =>
      /0\.9\.0/.test(await driver.eval('settings', 'return document.getElementById("update-text").textContent;')));
    const label = (await driver.request({ op: 'probe', name: 'tray-updates-label' })).value;
    assert.equal(label, 'Update Available: v0.9.0…');
    await waitFor('the update window', async () =>
      (await driver.windows()).some((w) => w.label === 'updater' && w.visible));
    await waitFor('the update page to show the offer', async () => (await driver.eval('updater',
      'return document.readyState === "complete" && !!window.__BREVIX__;')) &&
      (await driver.eval('updater', 'return document.getElementById("title").textContent;')) === 'Brevix 0.9.0 is available');
  });
});

test('a check during a trickling download answers at once, and the download gives up', async () => {
  let trickling = false;
  // A megabyte announced, 200 bytes sent every half second: far below any sensible floor.
  const trickle = (req, res) => {
    res.writeHead(200, { 'content-length': String(1 << 20) });
    const timer = setInterval(() => { trickling = true; res.write(Buffer.alloc(200, 0x61)); }, 500);
    res.on('close', () => clearInterval(timer));
  };
  await withUpdateServer(trickle, async (driver, manifestRequests) => {
    const settings = (body) => driver.eval('settings', body);
    await settings(`
      window.__records = [];
      await window.__BREVIX__.event.listen('update-status', (e) => window.__records.push(e.payload));
      return true;`);
    assert.equal((await settings('return await window.__BREVIX__.invoke("update_check");')).state, 'available');
    await settings(`window.__install = window.__BREVIX__.invoke('update_install').then(() => 'resolved', (e) => e);
      return true;`);
    await waitFor('the download to trickle', () => trickling);

    const answer = await settings('return await window.__BREVIX__.invoke("update_check");');
    assert.equal(answer.state, 'downloading', 'the check answered with the download under way');
    assert.equal(manifestRequests(), 1, 'the check made no request');

    const ended = await waitFor('the download to give up', () =>
      settings('const last = window.__records.at(-1); return last?.state === "error" && last.message;'),
    { timeout: 120000 });
    assert.match(ended, /^Update failed: The download was too slow \(below \d+ KiB\/s for \d+ s\)$/);
    assert.equal(await settings('return await window.__install;'), ended);
  });
});
