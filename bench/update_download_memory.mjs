// Peak memory of a self-update whose package comes without a Content-Length:
//   node bench/update_download_memory.mjs build/vorn-command [MIB]
// A release host on 127.0.0.1 streams MIB mebibytes (600 by default) of one
// byte value, signed for other bytes, so a complete download is refused by
// its signature and a longer one by the size bound. The runner does
// check_update and install_update under /usr/bin/time -v; prints the results,
// the peak resident size, the log line and what stayed in the staging folder.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { once } from 'node:events';

const [runner, mib] = [path.resolve(process.argv[2] ?? 'build/vorn-command'), Number(process.argv[3] ?? 600)];
const keys = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-bench-keys-'));
const sandbox = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-bench-update-'));
execFileSync('minisign', ['-G', '-W', '-p', `${keys}/k.pub`, '-s', `${keys}/k.sec`], { stdio: 'ignore' });
fs.writeFileSync(`${keys}/other`, 'other bytes');
execFileSync('minisign', ['-S', '-s', `${keys}/k.sec`, '-m', `${keys}/other`, '-t', 'version:0.8.0'], { stdio: 'ignore' });
const signature = fs.readFileSync(`${keys}/other.minisig`).toString('base64');
const piece = Buffer.alloc(1 << 20, 0x61);

const server = http.createServer(async (req, res) => {
  if (req.url === '/r/latest.json') {
    res.end(JSON.stringify({ version: '0.8.0', notes: 'bench', pub_date: '2026-12-01T00:00:00Z',
      platforms: { 'linux-x86_64': { url: `${origin}/package`, signature } } }));
    return;
  }
  res.writeHead(200, { 'content-type': 'application/octet-stream' });  // no length: sent in chunks
  for (let i = 0; i < mib && !res.destroyed; i++) {
    if (res.write(piece)) continue;
    await new Promise((resume) => {
      const done = () => { res.off('drain', done); res.off('close', done); resume(); };
      res.on('drain', done);
      res.on('close', done);
    });
  }
  res.end();
});
server.listen(0, '127.0.0.1');
await once(server, 'listening');
const origin = `http://127.0.0.1:${server.address().port}`;

const child = spawn('/usr/bin/time', ['-v', runner, origin, 'check_update', '{}', 'install_update', '{}'], {
  env: { ...process.env, VORN_LAUNCHER_SANDBOX_DIR: sandbox, VORN_RELEASE_BASE_URL: `${origin}/r`,
    VORN_UPDATER_PUBKEY: fs.readFileSync(`${keys}/k.pub`).toString('base64') },
  stdio: ['ignore', 'pipe', 'pipe'] });
let out = '';
let err = '';
child.stdout.on('data', (d) => { out += d; });
child.stderr.on('data', (d) => { err += d; });
await once(child, 'close');
server.closeAllConnections();
server.close();

console.log(`package: ${mib} MiB without Content-Length`);
console.log(out.split('\n').filter((l) => l.includes('"command"')).join('\n'));
console.log(err.split('\n').filter((l) => /Maximum resident|Elapsed/.test(l)).map((l) => l.trim()).join('\n'));
const log = path.join(sandbox, 'app-home', 'logs', 'launcher.log');
if (fs.existsSync(log)) console.log(fs.readFileSync(log, 'utf8').trim().split('\n').at(-1));
const staging = path.join(sandbox, 'app-home', 'install-staging.noindex');
console.log('left in staging:', fs.existsSync(staging) ? fs.readdirSync(staging) : []);
fs.rmSync(keys, { recursive: true, force: true });
fs.rmSync(sandbox, { recursive: true, force: true });
