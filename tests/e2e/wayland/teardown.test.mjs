// A session script (BX_WL_WRAPPER: tests/support/with-sway.sh or with-gnome.sh) leaves nothing behind:
// whether its command fails or the script is stopped with SIGTERM (as CTest does on a timeout), it
// answers the command's status (or 143), its folder is gone, and no process of the session is left, not
// even one the command detached into a session of its own.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import readline from 'node:readline';
import { test } from 'node:test';

import { withDeadline } from '../../support/brevix_driver.mjs';

const wrapper = process.env.BX_WL_WRAPPER;
assert.ok(wrapper, 'BX_WL_WRAPPER names the session script');

// The processes whose environment carries the session's mark.
function marked(folder) {
  return fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try {
      return fs.readFileSync(`/proc/${p}/environ`, 'latin1').split('\0').includes(`BX_WL_SESSION=${folder}`);
    } catch {
      return false;
    }
  });
}

// Running, not ended (an ended process whose new parent has not reaped it yet still has its entry).
const alive = (pid) => {
  try {
    return !/^\S+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'latin1'));
  } catch {
    return false;
  }
};

// Runs the wrapper around a command that prints the session's folder and the id of a detached sleeper,
// then does `rest`; `stop(child)` may end the wrapper early.
async function session(rest, stop) {
  const child = spawn(wrapper, ['bash', '-c', `echo "$BX_WL_SESSION"; setsid sleep 600 & echo $!; ${rest}`],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const folder = (await withDeadline(lines.next(), 90000, 'the session')).value;
  const sleeper = Number((await lines.next()).value);
  assert.match(folder, /^\/tmp\/bx-wl-/);
  assert.ok(alive(sleeper) && fs.existsSync(folder), 'the session runs');
  await stop?.(child);
  const status = await withDeadline(exited, 60000, 'the end of the session');
  return { status, folder, sleeper };
}

function assertGone({ folder, sleeper }) {
  assert.equal(fs.existsSync(folder), false, `${folder} is removed`);
  assert.equal(alive(sleeper), false, 'the detached process is ended');
  assert.deepEqual(marked(folder), [], 'no process of the session is left');
}

test("a failing command's status is the script's, and the session is gone", async () => {
  const end = await session('exit 3');
  assert.equal(end.status, 3);
  assertGone(end);
});

test('SIGTERM during the command ends the session at once', async () => {
  // Long before the command's own end: the deadline on the session's end is a minute.
  const end = await session('sleep 600', (child) => child.kill('SIGTERM'));
  assert.equal(end.status, 143);
  assertGone(end);
});
