// Drives a test build of Brevix (BX_TEST_HOOKS) through its automation socket, and starts it with a
// fresh home of its own. Used by the end-to-end tests under tests/e2e/.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export async function waitFor(what, fn, { timeout = 20000, interval = 50 } = {}) {
  const until = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > until) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

export class Driver {
  constructor(socketPath) {
    this.socketPath = socketPath;
    this.buffer = '';
    this.waiters = [];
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
    const fail = () => { for (const w of this.waiters.splice(0)) w.reject(new Error('connection closed')); };
    this.sock.on('close', fail);
    this.sock.on('error', fail);
    return this;
  }

  request(obj) {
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

  close() { this.sock?.destroy(); }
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

// Starts the program; `exited` resolves with its code, signal and standard error.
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
  return { child, exited, running: () => child.exitCode === null && child.signalCode === null };
}

export function withDeadline(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what} took over ${ms} ms`)), ms); }),
  ]);
}
