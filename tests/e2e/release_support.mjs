// Signed releases for the self-update tests: a minisign key pair made at test
// time, packages signed with it, and a release host on 127.0.0.1 that serves
// whatever files the test puts into it.
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

// The new "program" a release carries: reports that it was started and ends.
// Long enough that the download reports progress before it finishes.
export const NEW_PROGRAM = '#!/bin/sh\necho \'{"kind":"restarted"}\'\nexit 0\n' + '#'.repeat(200_000) + '\n';

// Makes key pairs without passwords in `dir`: NAME.pub and NAME.sec for each name.
export function makeKeys(dir, names = ['key']) {
  fs.mkdirSync(dir, { recursive: true });
  for (const name of names) {
    execFileSync('minisign', ['-G', '-W', '-p', path.join(dir, `${name}.pub`), '-s', path.join(dir, `${name}.sec`)],
      { stdio: 'ignore' });
  }
}

// The public key as the program takes it (VORN_UPDATER_PUBKEY): the .pub file in base64.
export function publicKey(dir, name = 'key') {
  return Buffer.from(fs.readFileSync(path.join(dir, `${name}.pub`))).toString('base64');
}

// Signs `file` with the trusted comment; returns the signature file in base64, as a manifest carries it.
export function sign(dir, file, comment, keyName = 'key') {
  execFileSync('minisign', ['-S', '-s', path.join(dir, `${keyName}.sec`), '-m', file, '-t', comment], { stdio: 'ignore' });
  return Buffer.from(fs.readFileSync(`${file}.minisig`)).toString('base64');
}

// Serves `files` (path → body, changeable while it runs); anything else is
// 404. `hold(path)` makes the next download of `path` stop after half its
// body until the returned function is called, so a test can see the download
// under way before it ends.
export async function startReleaseHost(files = {}) {
  const held = new Map();
  const server = http.createServer(async (req, res) => {
    const body = files[req.url];
    if (body === undefined) { res.writeHead(404).end(); return; }
    const bytes = Buffer.from(body);
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': bytes.length });
    const gate = held.get(req.url);
    if (gate) {
      held.delete(req.url);
      res.write(bytes.subarray(0, bytes.length >> 1));
      await gate;
      res.end(bytes.subarray(bytes.length >> 1));
    } else {
      res.end(bytes);
    }
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    files,
    hold(pathName) {
      let release;
      held.set(pathName, new Promise((resolve) => { release = resolve; }));
      return release;
    },
    close: () => { server.closeAllConnections(); server.close(); },
  };
}

// The update manifest offering `url` for `platform` (the Linux program's by default).
export function updateManifest(version, url, signature, notes = '新版本', platform = 'linux-x86_64') {
  return JSON.stringify({
    version, notes, pub_date: '2026-12-01T00:00:00Z',
    platforms: { [platform]: { url, signature } },
  });
}

// A copy of the program in `dir` that an update may replace.
export function programCopy(program, dir) {
  fs.mkdirSync(dir, { recursive: true });
  const copy = path.join(dir, 'vorn');
  fs.copyFileSync(program, copy);
  fs.chmodSync(copy, 0o755);
  return copy;
}
