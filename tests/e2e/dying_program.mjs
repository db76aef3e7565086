// Stands in for a test build that crashes: it listens on BREVIX_TEST_SOCKET like the program, answers
// "list", and on "eval" (or, with DIE_AFTER_MS, that long after the driver connects) prints a report to
// its standard error, as a sanitizer would, and exits with 1.
import fs from 'node:fs';
import net from 'node:net';

const die = () => {
  process.stderr.write('==4242==ERROR: AddressSanitizer: heap-use-after-free (the fake report)\n');
  process.exit(1);
};

fs.rmSync(process.env.BREVIX_TEST_SOCKET, { force: true });
net.createServer((sock) => {
  if (process.env.DIE_AFTER_MS) setTimeout(die, Number(process.env.DIE_AFTER_MS));
  let buffer = '';
  sock.setEncoding('utf8');
  sock.on('data', (chunk) => {
    buffer += chunk;
    for (let nl; (nl = buffer.indexOf('\n')) >= 0; buffer = buffer.slice(nl + 1)) {
      const { op } = JSON.parse(buffer.slice(0, nl));
      if (op === 'list') sock.write(JSON.stringify({ ok: true, windows: [] }) + '\n');
      else die();
    }
  });
}).listen(process.env.BREVIX_TEST_SOCKET);
