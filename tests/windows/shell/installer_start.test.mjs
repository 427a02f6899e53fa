// The Windows install step under Wine (installer_start_test.exe): the staged
// installer's name, and the installer written and started on its own.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';
import { makeTemp, startWineDesktop, winDir, winPath, wine } from './wine_support.mjs';

let desktop;
before(async () => { desktop = await startWineDesktop(); });
after(async () => { await desktop?.close(); });

test('the verified installer is staged under a safe name and started', { timeout: 120_000 }, async () => {
  const temp = makeTemp('win-installer');
  try {
    const { stdout } = await promisify(execFile)(wine, [
      path.join(winDir, 'installer_start_test.exe'), winPath(path.join(winDir, 'fixture_installer.exe')), winPath(temp.root),
    ], { env: desktop.env() }).catch((e) => e);
    const lines = stdout.replaceAll('\r', '').trim().split('\n');
    const failed = lines.filter((l) => l.startsWith('FAIL '));
    assert.deepEqual(failed, []);
    assert.equal(lines.at(-1), '0 failed');
    assert.ok(lines.filter((l) => l.startsWith('ok ')).length >= 10, lines.join('\n'));
  } finally {
    temp.cleanup();
  }
});
