#!/usr/bin/env node
// Command line of the fake back office. The first line on stdout is always one JSON object
// {"port": N, "control": "<control API address>"}, so a caller can read the chosen port.
import { startBackoffice } from './server.mjs';
import { demoUsers } from './catalogue.mjs';

function usage(message) {
  if (message) process.stderr.write(`${message}\n`);
  process.stderr.write(
    'usage: node tools/backoffice/main.mjs [--port N] [--certs DIR] [--cert-name server|rogue] [--demo] [--state FILE]\n',
  );
  process.exit(2);
}

function parseArgs(argv) {
  const opts = { port: 47443, certDir: 'build/certs', certName: 'server', demo: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) usage(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--port') {
      const n = Number(value());
      if (!Number.isInteger(n) || n < 0 || n > 65535) usage('--port takes 0..65535');
      opts.port = n;
    } else if (a === '--certs') opts.certDir = value();
    else if (a === '--cert-name') {
      opts.certName = value();
      if (opts.certName !== 'server' && opts.certName !== 'rogue') usage('--cert-name is server or rogue');
    } else if (a === '--demo') opts.demo = true;
    else if (a === '--state') opts.stateFile = value();
    else if (a === '--help' || a === '-h') usage();
    else usage(`unknown argument: ${a}`);
  }
  return opts;
}

const opts = parseArgs(process.argv.slice(2));
let backoffice;
try {
  backoffice = await startBackoffice(opts);
} catch (err) {
  process.stderr.write(`backoffice: cannot start: ${err.message}\n`);
  process.exit(1);
}

// Stop cleanly on a signal; installed before anything is printed, since a caller may signal as
// soon as it has read the first line.
let closing = false;
async function stop() {
  if (closing) return;
  closing = true;
  await backoffice.close();
  process.exit(0);
}
process.on('SIGINT', stop);
process.on('SIGTERM', stop);

process.stdout.write(JSON.stringify({ port: backoffice.port, control: backoffice.control }) + '\n');
if (opts.demo) {
  process.stdout.write(`Fake back office: ${backoffice.apiBaseUrl}\n`);
  process.stdout.write('Demo cashiers of the fake back office (sample data, not real accounts):\n');
  for (const u of demoUsers) {
    process.stdout.write(`  login: ${u.login}   password: ${u.password}   point: ${u.profile.pointName}\n`);
  }
}
