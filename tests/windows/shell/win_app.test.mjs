// The Windows window layer under Wine and Xvfb, with stand-ins for the service
// (win_app_probe.exe): the window's size and place, hiding on close while the
// bridge is in use, the tray icon clicked for real, the quit confirmation,
// one instance per session and a failed start.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makeTemp, readText, shotsDir, startWineDesktop, waitFor, winDir, winPath } from './wine_support.mjs';

const probe = path.join(winDir, 'win_app_probe.exe');
const secondStart = '又打开了一次 Vorn：已有一个在运行，不再开第二个';

let desktop;
before(async () => { desktop = await startWineDesktop(); });
after(async () => { await desktop?.close(); });

async function startProbe(temp, extra = {}) {
  const probeProgram = desktop.start(probe, { VORN_PROBE_LOG: winPath(path.join(temp.root, 'launcher.log')), ...extra });
  await probeProgram.next((l) => l.kind === 'window');
  return probeProgram;
}

async function ask(program, op) {
  program.send({ op });
  return program.next((l) => l.kind === op);
}

function clickTrayMenu(program, item) {
  return desktop.clickTrayMenu(program, item, path.join(shotsDir, 'windows-tray-menu.png'));
}

describe('Windows window layer under Wine', () => {
  test('the main window opens centred at 960 × 640 and cannot be made smaller than 820 × 620', { timeout: 120_000 }, async () => {
    const temp = makeTemp('win-app');
    const vorn = await startProbe(temp, { VORN_PROBE_SANDBOX: '1' });
    try {
      const window = await ask(vorn, 'window');
      assert.equal(window.title, 'Vorn');
      assert.equal(window.visible, true);
      assert.deepEqual(window.client, { width: 960, height: 640 });
      const { outer, work } = window;
      assert.ok(Math.abs((outer.left - work.left) - (work.right - outer.right)) <= 1, 'centred across');
      assert.ok(Math.abs((outer.top - work.top) - (work.bottom - outer.bottom)) <= 1, 'centred down');
      const [id] = desktop.windows('^Vorn$');
      assert.deepEqual([desktop.geometry(id).WIDTH, desktop.geometry(id).HEIGHT], [960, 640]);
      desktop.screenshot(path.join(shotsDir, 'windows-main-window.png'));

      vorn.send({ op: 'resize', width: 300, height: 200 });
      const small = await ask(vorn, 'window');
      assert.deepEqual(small.client, { width: 820, height: 620 });
      vorn.send({ op: 'close' });
      assert.deepEqual(await vorn.exited, { code: 0, signal: null });
    } finally {
      await vorn.stop();
      temp.cleanup();
    }
  });

  test('with the bridge in use closing hides the window; the tray icon brings it back', { timeout: 120_000 }, async () => {
    const temp = makeTemp('win-app');
    const log = path.join(temp.root, 'launcher.log');
    const vorn = await startProbe(temp, { VORN_PROBE_SANDBOX: '1' });
    try {
      vorn.send({ op: 'bridge', inUse: true });
      assert.equal((await vorn.next((l) => l.kind === 'tray')).visible, true);

      vorn.send({ op: 'close' });
      await vorn.next((l) => l.kind === 'hidden');
      assert.equal((await ask(vorn, 'visible')).value, false);
      assert.match(readText(log), /^关闭窗口：Codex 正通过本机转换使用，Vorn 留在后台$/m);
      await waitFor(() => desktop.windows('^Vorn$').length === 0);
      desktop.screenshot(path.join(shotsDir, 'windows-tray.png'));

      // The real icon and its real menu: "打开 Vorn" is the first item.
      await clickTrayMenu(vorn, 'first');
      assert.equal((await vorn.next((l) => l.kind === 'shown')).reason, '托盘菜单');
      assert.match(readText(log), /^托盘菜单：重新显示窗口$/m);
      await waitFor(() => desktop.windows('^Vorn$').length === 1);

      // Only a left button's release shows the window; presses, other
      // buttons, the double-click event and moves do not.
      vorn.send({ op: 'close' });
      await vorn.next((l) => l.kind === 'hidden');
      for (const event of ['left-down', 'right-up', 'left-double', 'move']) vorn.send({ op: 'tray_event', event });
      assert.equal((await ask(vorn, 'visible')).value, false);
      desktop.click(...desktop.trayIconPoint(), 1);
      assert.equal((await vorn.next((l) => l.kind === 'shown')).reason, '点托盘图标');
      assert.match(readText(log), /^点托盘图标：重新显示窗口$/m);
      assert.equal(vorn.lines.filter((l) => l.kind === 'shown').length, 0, 'one show per release');

      // Once the bridge is no longer in use the icon hides and closing ends the program.
      vorn.send({ op: 'bridge', inUse: false });
      assert.equal((await vorn.next((l) => l.kind === 'tray')).visible, false);
      assert.deepEqual(await ask(vorn, 'tray_state'), { kind: 'tray_state', exists: true, visible: false });
      vorn.send({ op: 'close' });
      assert.deepEqual(await vorn.exited, { code: 0, signal: null });
    } finally {
      await vorn.stop();
      temp.cleanup();
    }
  });

  test('"退出 Vorn" asks first: cancelled nothing changes, confirmed the program ends with 0', { timeout: 120_000 }, async () => {
    const temp = makeTemp('win-app');
    const vorn = await startProbe(temp, { VORN_PROBE_SANDBOX: '1' });
    try {
      vorn.send({ op: 'bridge', inUse: true });
      await vorn.next((l) => l.kind === 'tray');
      vorn.send({ op: 'tray', item: 'quit' });
      await vorn.next((l) => l.kind === 'dialog' && l.title === '退出 Vorn');
      desktop.screenshot(path.join(shotsDir, 'windows-quit-dialog.png'));
      vorn.send({ op: 'dialog', response: 'cancel' });
      assert.equal((await vorn.next((l) => l.kind === 'quit-answer')).confirmed, false);
      assert.equal((await ask(vorn, 'visible')).value, true);

      // Through the real menu's last item, with the bridge still in use.
      await clickTrayMenu(vorn, 'last');
      await vorn.next((l) => l.kind === 'dialog');
      vorn.send({ op: 'dialog', response: 'ok' });
      assert.deepEqual(await vorn.exited, { code: 0, signal: null });
    } finally {
      await vorn.stop();
      temp.cleanup();
    }
  });

  test('outside sandbox mode a second start hands over and ends with 0, three times in a row', { timeout: 180_000 }, async () => {
    const temp = makeTemp('win-app');
    const log = path.join(temp.root, 'launcher.log');
    const first = await startProbe(temp);
    try {
      for (let start = 1; start <= 3; start++) {
        const second = desktop.start(probe, { VORN_PROBE_LOG: winPath(log) });
        assert.deepEqual(await second.exited, { code: 0, signal: null });
        assert.equal(second.lines.filter((l) => l.kind === 'window').length, 0, 'the second start made no window');
        // The hand-over is answered before the second start ends.
        assert.equal(readText(log).split(secondStart).length - 1, start);
      }
      assert.equal(desktop.windows('^Vorn$').length, 1, 'one window remains');
      assert.equal(first.child.exitCode, null, 'the first instance keeps running');
      // While the window is visible only the hand-over is logged; hidden, it is shown again.
      assert.doesNotMatch(readText(log), /再次打开 Vorn：重新显示窗口/);
      first.send({ op: 'bridge', inUse: true });
      await first.next((l) => l.kind === 'tray');
      first.send({ op: 'close' });
      await first.next((l) => l.kind === 'hidden');
      const again = desktop.start(probe, { VORN_PROBE_LOG: winPath(log) });
      assert.deepEqual(await again.exited, { code: 0, signal: null });
      assert.match(readText(log), new RegExp(`${secondStart}\\n再次打开 Vorn：重新显示窗口\\n$`));
      assert.equal((await ask(first, 'visible')).value, true);
    } finally {
      await first.stop();
      temp.cleanup();
    }
  });

  test('in sandbox mode several instances run side by side, and beside a normal one', { timeout: 180_000 }, async () => {
    const temp = makeTemp('win-app');
    const normalTemp = makeTemp('win-app');
    const one = await startProbe(temp, { VORN_PROBE_SANDBOX: '1' });
    const two = await startProbe(temp, { VORN_PROBE_SANDBOX: '1' });
    const normal = await startProbe(normalTemp);
    try {
      await waitFor(() => desktop.windows('^Vorn$').length === 3);
      // A second normal start reaches the normal instance, never a sandboxed one.
      const second = desktop.start(probe, { VORN_PROBE_LOG: winPath(path.join(temp.root, 'stray.log')) });
      assert.deepEqual(await second.exited, { code: 0, signal: null });
      assert.match(readText(path.join(normalTemp.root, 'launcher.log')), new RegExp(secondStart));
      assert.equal(readText(path.join(temp.root, 'launcher.log')), '');
      for (const instance of [one, two, normal]) assert.equal(instance.child.exitCode, null);
    } finally {
      for (const instance of [one, two, normal]) await instance.stop();
      temp.cleanup();
      normalTemp.cleanup();
    }
  });

  test('a failed set-up shows "启动失败" in a message box, opens no window and ends with 1', { timeout: 120_000 }, async () => {
    const temp = makeTemp('win-app');
    const vorn = desktop.start(probe, { VORN_PROBE_SANDBOX: '1', VORN_PROBE_SETUP_ERROR: '[io] 无法打开数据目录' });
    try {
      const failed = await vorn.next((l) => l.kind === 'startup-failed');
      assert.equal(failed.message, '启动失败: [io] 无法打开数据目录');
      let box;
      await waitFor(() => { [box] = desktop.windows('^Vorn$'); return box !== undefined; });
      desktop.screenshot(path.join(shotsDir, 'windows-startup-failed.png'));
      // The box's only button, at the middle of its lower edge.
      const g = desktop.geometry(box);
      desktop.click(g.X + g.WIDTH / 2, g.Y + g.HEIGHT - 22, 1);
      assert.deepEqual(await vorn.exited, { code: 1, signal: null });
      assert.match(vorn.stderr, /^启动失败: \[io\] 无法打开数据目录$/m);
      assert.equal(vorn.lines.filter((l) => l.kind === 'window').length, 0);
    } finally {
      await vorn.stop();
      temp.cleanup();
    }
  });
});
