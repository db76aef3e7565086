// The Wayland session a test runs in (tests/support/with-sway.sh or with-gnome.sh, which name it in
// BX_WL_COMPOSITOR): its outputs, the compositor's own screenshots as reference pixels, the clipboard, a
// desktop shortcut that runs a command, and the fixture window (BX_WAYLAND_FIXTURE) that shows known pixels
// and reports the input it gets. Input itself is played by wayland_input.mjs.
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import net from 'node:net';
import readline from 'node:readline';
import { promisify } from 'node:util';

import { waitFor, withDeadline } from './brevix_driver.mjs';
import { decodePng, encodePng } from './png.mjs';

export const compositor = process.env.BX_WL_COMPOSITOR;
const tool = () => process.env.BX_WAYLAND_TOOL;
const fixtureProgram = () => process.env.BX_WAYLAND_FIXTURE;
const run = promisify(execFile);
const bytes = { encoding: 'buffer', maxBuffer: 512 << 20 };

// Every output: its name, place in the layout (x, y, w, h in logical coordinates), mode in physical
// pixels (modeW, modeH) and scale.
export function outputs() {
  return execFileSync(tool(), ['outputs'], { encoding: 'utf8' }).trim().split('\n').map((line) => {
    const [name, ...n] = line.split(' ');
    const [x, y, w, h, modeW, modeH, scale] = n.map(Number);
    return { name, x, y, w, h, modeW, modeH, scale };
  });
}

// `image` (from decodePng) cut to w×h pixels from x, y, as RGBA.
export function cropImage(image, x, y, w, h) {
  assert.ok(x >= 0 && y >= 0 && x + w <= image.w && y + h <= image.h, `${w}x${h} at ${x},${y} in ${image.w}x${image.h}`);
  const out = Buffer.alloc(w * h * 4);
  for (let j = 0; j < h; j++) {
    for (let i = 0; i < w; i++) {
      const from = ((y + j) * image.w + x + i) * image.channels;
      const to = (j * w + i) * 4;
      image.data.copy(out, to, from, from + 3);
      out[to + 3] = image.channels === 4 ? image.data[from + 3] : 255;
    }
  }
  return out;
}

// The compositor's own picture of the whole layout, of one output (`output`: its name) or of a layout
// rectangle (`region`: {x, y, w, h}), in physical pixels: grim on sway, the Screenshot portal on GNOME and
// KWin (whose whole-layout picture is cut here). Answers the PNG bytes and the decoded image.
export async function screenshot({ output, region } = {}) {
  let png;
  if (compositor === 'sway') {
    const args = ['-t', 'png', '-l', '1'];
    if (output) args.push('-o', output);
    if (region) args.push('-g', `${region.x},${region.y} ${region.w}x${region.h}`);
    png = (await run('grim', [...args, '-'], bytes)).stdout;
  } else if (compositor === 'gnome' || compositor === 'kwin') {
    png = (await run(tool(), ['portal-screenshot', '-'], bytes)).stdout;
    let rect = region;
    if (output) rect = outputs().find((o) => o.name === output);
    if (rect) {
      // The portal's picture covers the layout's box; scale it to the picture's pixels.
      const all = outputs();
      const left = Math.min(...all.map((o) => o.x)), top = Math.min(...all.map((o) => o.y));
      const right = Math.max(...all.map((o) => o.x + o.w));
      const whole = decodePng(png);
      const k = whole.w / (right - left);
      const [x, y, w, h] = [rect.x - left, rect.y - top, rect.w, rect.h].map((v) => Math.round(v * k));
      png = encodePng(w, h, cropImage(whole, x, y, w, h));
    }
  } else {
    throw new Error(`no screenshots for the compositor "${compositor}"`);
  }
  return { png, image: decodePng(png) };
}

// The clipboard's content of MIME type `type`, read by wl-paste as a client of the compositor.
export async function readClipboard(type = 'image/png') {
  return (await run('wl-paste', ['--no-newline', '--type', type], bytes)).stdout;
}

// Offers `data` on the clipboard as `type` through wl-copy, which leaves a process of its own to serve it
// until replaced: with none of this process's output, which would otherwise stay open as long.
export async function writeClipboard(data, type = 'image/png') {
  const child = spawn('wl-copy', ['--type', type], { stdio: ['pipe', 'ignore', 'ignore'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.stdin.end(data);
  assert.equal(await exited, 0, 'wl-copy');
}

// Follows sway's IPC events of the given types (swaymsg prints its subscription's answer only once an
// event comes, so it cannot say when the subscription holds): resolves once subscribed, with close().
async function swaySubscribe(types, onEvent) {
  const sock = net.createConnection(process.env.SWAYSOCK);
  const message = (type, payload) => {
    const body = Buffer.from(payload);
    const head = Buffer.alloc(14);
    head.write('i3-ipc');
    head.writeUInt32LE(body.length, 6);
    head.writeUInt32LE(type, 10);
    return Buffer.concat([head, body]);
  };
  const subscribed = new Promise((resolve, reject) => {
    let data = Buffer.alloc(0);
    sock.on('error', reject);
    sock.on('data', (chunk) => {
      data = Buffer.concat([data, chunk]);
      while (data.length >= 14 && data.length >= 14 + data.readUInt32LE(6)) {
        const length = data.readUInt32LE(6), type = data.readUInt32LE(10);
        const body = JSON.parse(data.toString('utf8', 14, 14 + length));
        data = data.subarray(14 + length);
        if (type & 0x80000000) onEvent(body);
        else if (body.success) resolve();
        else reject(new Error(`sway refused the subscription: ${JSON.stringify(body)}`));
      }
    });
  });
  sock.write(message(2, JSON.stringify(types)));  // 2: SUBSCRIBE
  try {
    await withDeadline(subscribed, 10000, 'the sway event subscription');
  } catch (e) {
    sock.destroy();
    throw e;
  }
  return { close: () => sock.destroy() };
}

let shortcuts = 0;
const shellQuote = (s) => `'${String(s).replaceAll("'", "'\\''")}'`;

// Has the desktop run `argv` (with `env` added) whenever the key combination `accel` ("Control+grave")
// is pressed, as a user binds a command to a key: on sway a binding of the compositor (whose events this
// process follows, as sway itself runs as another user), on GNOME a custom keybinding run by the media
// keys daemon. The desktop may take a moment to grab the key: press it until the command shows. Answers
// an object whose unbind() removes the binding.
export async function bindShortcut(accel, argv, { env = {} } = {}) {
  const id = `bx-shortcut-${process.pid}-${++shortcuts}`;
  if (compositor === 'sway') {
    let fired = 0;
    const events = await swaySubscribe(['binding'], (e) => {
      if (e.binding?.command !== `nop ${id}`) return;
      fired++;
      spawn(argv[0], argv.slice(1), { env: { ...process.env, ...env }, stdio: 'ignore' }).on('error', () => {});
    });
    try {
      execFileSync('swaymsg', ['bindsym', accel, 'nop', id]);
    } catch (e) {
      events.close();
      throw e;
    }
    return {
      unbind() {
        execFileSync('swaymsg', ['unbindsym', accel]);
        events.close();
      },
      // How many times the key ran the command (only where the session tells).
      get fired() { return fired; },
    };
  }
  if (compositor === 'gnome') {
    const schema = 'org.gnome.settings-daemon.plugins.media-keys';
    const dir = `/${schema.replaceAll('.', '/')}/custom-keybindings/${id}/`;
    const gsettings = (...args) => execFileSync('gsettings', args);
    const list = () => execFileSync('gsettings', ['get', schema, 'custom-keybindings'], { encoding: 'utf8' });
    const paths = (text) => [...text.matchAll(/'([^']*)'/g)].map((m) => m[1]);
    const binding = accel.split('+').map((k, i, all) => (i < all.length - 1 ? `<${k}>` : k)).join('');
    const command = ['env', ...Object.entries(env).map(([k, v]) => `${k}=${v}`), ...argv].map(shellQuote).join(' ');
    // Values in GVariant's text form, whose string literals JSON's match.
    for (const [key, value] of Object.entries({ name: id, command, binding }))
      gsettings('set', `${schema}.custom-keybinding:${dir}`, key, JSON.stringify(value));
    gsettings('set', schema, 'custom-keybindings', JSON.stringify([...paths(list()), dir]).replaceAll('"', "'"));
    return {
      unbind() {
        const rest = paths(list()).filter((p) => p !== dir);
        gsettings('set', schema, 'custom-keybindings', rest.length ? JSON.stringify(rest).replaceAll('"', "'") : '@as []');
      },
    };
  }
  throw new Error(`no shortcuts for the compositor "${compositor}"`);
}

// True when the PNG `png` shows the fixture's pattern from its top left on (or from its pixel `at`,
// [px, py]): pattern(ox + i, oy + j) for each of the w×h pixels (i, j) there. On an output at scale 1
// (ox, oy) is the layout point shown there first; a whole output's physical pixels show it from the
// output's place.
export function showsPattern(png, ox, oy, w, h, { at = [0, 0] } = {}) {
  try {
    execFileSync(fixtureProgram(), ['check', '-', ...[...at, ox, oy, w, h].map(String)],
      { input: png, stdio: ['pipe', 'ignore', 'ignore'] });
    return true;
  } catch {
    return false;
  }
}

// Shows the fixture window fullscreen on each output named (every output by default) and waits until the
// compositor's screenshots show its pattern there. The answer's `events` gathers what the fixture reports
// ("motion X Y", "button left down", "key Escape up", "focus NAME"); nextEvent(pattern) waits for the
// first one after those already taken that matches, and close() ends the fixture.
export async function showFixture(names = []) {
  const child = spawn(fixtureProgram(), ['window', ...names], { stdio: ['pipe', 'pipe', 'inherit'] });
  const shown = [];
  const events = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const ready = line.match(/^ready (\S+)/);
    if (ready) shown.push(ready[1]);
    else events.push(line);
  });
  let exited = false;
  child.once('exit', () => { exited = true; });
  try {
    const wanted = outputs().filter((o) => !names.length || names.includes(o.name));
    await waitFor('the fixture windows', () => {
      assert.ok(!exited, 'the fixture ended');
      return shown.length === wanted.length;
    });
    for (const o of wanted) {
      await waitFor(`the fixture's pattern on ${o.name}`,
        async () => showsPattern((await screenshot({ output: o.name })).png, o.x, o.y, o.modeW, o.modeH), { interval: 200 });
    }
  } catch (e) {
    // A fixture left running would keep the test process from ending.
    child.kill();
    throw e;
  }
  let taken = 0;
  return {
    events,
    // Skips what has come so far, so nextEvent() looks only at what comes after.
    skip() { taken = events.length; },
    async nextEvent(pattern, { timeout = 10000 } = {}) {
      return waitFor(`the fixture to report ${pattern}`, () => {
        while (taken < events.length) {
          const e = events[taken++];
          if (pattern.test(e)) return e;
        }
        return null;
      }, { timeout, interval: 10 });
    },
    async close() {
      if (exited) return;
      const gone = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      await gone;
    },
  };
}
