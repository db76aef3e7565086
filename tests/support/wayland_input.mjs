// Pointer and keys in a Wayland session started by with-sway.sh or with-gnome.sh, played by one
// `wayland_tool input` process (BX_WAYLAND_TOOL) kept for as long as the test needs it: the compositor
// keeps its virtual devices, so clients see one pointer and one keyboard throughout and no first key is
// lost. Positions are layout coordinates (`outputs()` of wayland_session.mjs says where each output is).
// Each call resolves once the compositor has taken the event (on sway: handled it; on GNOME: queued it).
import { spawn } from 'node:child_process';
import readline from 'node:readline';

export class WaylandInput {
  static async start(tool = process.env.BX_WAYLAND_TOOL) {
    if (!tool) throw new Error('BX_WAYLAND_TOOL names the wayland_tool program');
    const input = new WaylandInput(spawn(tool, ['input'], { stdio: ['pipe', 'pipe', 'pipe'] }));
    await input.#answer('ready');
    return input;
  }

  #child;
  #waiting = [];
  #stderr = '';
  #ended = false;

  constructor(child) {
    this.#child = child;
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (d) => { this.#stderr += d; });
    readline.createInterface({ input: child.stdout }).on('line', (line) => this.#waiting.shift()?.(line));
    child.on('exit', (code) => {
      this.#ended = true;
      for (const w of this.#waiting.splice(0)) w(`error wayland_tool input ended with ${code}: ${this.#stderr.trim()}`);
    });
  }

  #answer(expected) {
    return new Promise((resolve, reject) => {
      if (this.#ended) {
        reject(new Error(`wayland_tool input has ended: ${this.#stderr.trim()}`));
        return;
      }
      this.#waiting.push((line) => (line === expected ? resolve() : reject(new Error(line.replace(/^error /, '')))));
    });
  }

  #send(command) {
    const answered = this.#answer('ok');
    this.#child.stdin.write(`${command}\n`);
    return answered;
  }

  move(x, y) { return this.#send(`move ${x} ${y}`); }
  // Buttons: "left", "right", "middle".
  press(button = 'left') { return this.#send(`press ${button}`); }
  release(button = 'left') { return this.#send(`release ${button}`); }
  async click(button = 'left') {
    await this.press(button);
    await this.release(button);
  }
  // Keys by key symbol or shortcut name: "Escape", "Control", "grave", "Backquote", "KeyA".
  keyDown(key) { return this.#send(`keydown ${key}`); }
  keyUp(key) { return this.#send(`keyup ${key}`); }
  // A combination such as "Control+grave": each key down in turn, then up in the reverse order.
  key(combo) { return this.#send(`key ${combo}`); }

  // A left-button drag from one layout point to another through `steps` moves on the way.
  async drag([x0, y0], [x1, y1], { steps = 4 } = {}) {
    await this.move(x0, y0);
    await this.press('left');
    for (let i = 1; i <= steps; i++) {
      await this.move(Math.round(x0 + ((x1 - x0) * i) / steps), Math.round(y0 + ((y1 - y0) * i) / steps));
    }
    await this.release('left');
  }

  async close() {
    if (this.#ended) return;
    const exited = new Promise((resolve) => this.#child.once('exit', resolve));
    this.#child.stdin.end();
    await exited;
  }
}
