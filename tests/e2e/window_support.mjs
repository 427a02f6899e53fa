// A private desktop for window tests: Xvfb with its own display (without key
// repeat: on a busy machine a faked key held a little long must not type twice), a private
// D-Bus session bus, and the program started with test hooks that report page
// events on standard output and take commands on standard input.
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export const buildDir = process.env.VORN_BUILD_DIR;
export const program = path.join(buildDir ?? '', 'app', 'vorn');

export async function startDesktop() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-r'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let number = '';
  for await (const chunk of xvfb.stdio[3]) {
    number += chunk.toString();
    if (number.includes('\n')) break;
  }
  const display = `:${number.trim()}`;
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const [address] = await once(readline.createInterface({ input: bus.stdout }), 'line');
  return {
    display,
    busAddress: address.trim(),
    async close() {
      for (const child of [bus, xvfb]) {
        if (child.exitCode === null) {
          child.kill('SIGTERM');
          await once(child, 'exit');
        }
      }
    },
  };
}

export function makeHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-window-'));
  return {
    root,
    cleanup: () => fs.rmSync(root, { recursive: true, force: true }),
  };
}

// Environment of a start: a temporary HOME and XDG folders, no way out of the
// machine, sandbox mode with test hooks unless `sandbox` is false.
export function programEnv(desktop, home, { sandbox = true, extra = {} } = {}) {
  const env = {
    PATH: process.env.PATH,
    DISPLAY: desktop.display,
    DBUS_SESSION_BUS_ADDRESS: desktop.busAddress,
    HOME: home.root,
    XDG_DATA_HOME: path.join(home.root, 'data'),
    XDG_CONFIG_HOME: path.join(home.root, 'config'),
    XDG_CACHE_HOME: path.join(home.root, 'cache'),
    XDG_RUNTIME_DIR: path.join(home.root, 'run'),
    LANG: 'C.UTF-8',
    NO_AT_BRIDGE: '1',
    // Requests to the built-in hosts (always used outside sandbox mode) end at a
    // closed loopback port instead of leaving the machine.
    all_proxy: 'http://127.0.0.1:9',
    no_proxy: '127.0.0.1,localhost',
    // A sanitizer build's settings reach the program.
    ...Object.fromEntries(['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']
      .filter((name) => process.env[name] !== undefined).map((name) => [name, process.env[name]])),
    ...extra,
  };
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  if (sandbox) {
    env.VORN_LAUNCHER_SANDBOX = '1';
    env.VORN_LAUNCHER_SANDBOX_DIR = path.join(home.root, 'sandbox');
    env.VORN_TEST_HOOKS = '1';
  }
  return env;
}

// A Codex configuration that routes through the bridge at `address`: with it
// Codex "uses the bridge" and closing the window only hides it.
export function codexConfigOnBridge(address) {
  return [
    'model_provider = "vorn"',
    '[model_providers.vorn]',
    'name = "vorn"',
    `base_url = "${address}"`,
    'experimental_bearer_token = "sk-test"',
    '',
  ].join('\n');
}

// True while a process of the group runs (zombies no longer write anything).
function groupRuns(pgid) {
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try { stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8'); } catch { continue; }
    // After the command name: state, parent, process group, ...
    const [state, , group] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(group) === pgid && state !== 'Z') return true;
  }
  return false;
}

// Starts the program in a process group of its own; `next(pred)` resolves
// with the first reported line (parsed JSON) matching pred that was not
// consumed yet.
export function startProgram(env, file = program, args = []) {
  const child = spawn(file, args, { env, stdio: ['pipe', 'pipe', 'pipe'], detached: true });
  const lines = [];
  const waiters = [];
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d.toString(); });
  readline.createInterface({ input: child.stdout }).on('line', (text) => {
    let line;
    try { line = JSON.parse(text); } catch { return; }
    lines.push(line);
    for (const w of [...waiters]) {
      const index = lines.findIndex(w.pred);
      if (index >= 0) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(lines.splice(index, 1)[0]);
      }
    }
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    exited,
    lines,
    get stderr() { return stderr; },
    send(command) { child.stdin.write(`${JSON.stringify(command)}\n`); },
    next(pred) {
      const index = lines.findIndex(pred);
      if (index >= 0) return Promise.resolve(lines.splice(index, 1)[0]);
      return new Promise((resolve, reject) => {
        const w = { pred, resolve };
        waiters.push(w);
        exited.then(() => setImmediate(() => {
          if (waiters.includes(w)) reject(new Error(`program ended (${stderr.trim()}) before the awaited line`));
        }));
      });
    },
    // Runs a script in the page that posts its answer through the test channel.
    async page(body) {
      const tag = Math.random().toString(36).slice(2);
      this.send({
        op: 'eval',
        js: `(async () => { let out; try { out = { ok: true, value: await (async () => { ${body} })() }; }
              catch (e) { out = { ok: false, error: e }; }
              window.webkit.messageHandlers.vornTest.postMessage(JSON.stringify({ tag: ${JSON.stringify(tag)}, out })); })(); 0`,
      });
      const line = await this.next((l) => l.kind === 'page' && l.data.includes(tag) && JSON.parse(l.data).tag === tag);
      return JSON.parse(line.data).out;
    },
    // Ends the program and the web engine's helper processes it started: they
    // outlive it briefly and still write into its home, which the test removes next.
    async stop() {
      try { process.kill(-child.pid, 'SIGTERM'); } catch { /* the group has ended */ }
      await exited;
      const deadline = Date.now() + 10_000;
      while (groupRuns(child.pid)) {
        if (Date.now() > deadline) throw new Error(`processes of group ${child.pid} did not end`);
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    },
  };
}

export function windowIds(display, name = '^Vorn$') {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', name], {
      env: { ...process.env, DISPLAY: display },
    }).toString().trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

export function screenshot(display, windowId, file) {
  execFileSync('/usr/bin/import', ['-window', windowId, file], { env: { ...process.env, DISPLAY: display } });
}

// Waits for a condition the program brings about on its own schedule (window
// mapping, log writes), checking it on every turn of the event loop. The bound
// only keeps a failed wait from polling forever after its test has timed out,
// which would keep the test process (and the whole run) from ever ending.
export async function waitFor(condition, limitMs = 110_000) {
  const deadline = Date.now() + limitMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error('the awaited condition never came about');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Where window tests put their screenshots (the build folder's test output).
export const shotsDir = path.join(buildDir ?? path.resolve(import.meta.dirname, '../../build'), 'screenshots');

// Resolves once the page shows text matching `pattern` (checked on every
// frame); fails, naming the pattern, when it has not within `limitMs`.
export async function untilText(vorn, pattern, limitMs = 60_000) {
  const seen = await vorn.page(`return await new Promise((resolve, reject) => {
    let late = false;
    const give = setTimeout(() => { late = true; reject('the page never showed ' + ${JSON.stringify(String(pattern))}); }, ${limitMs});
    const look = () => late ? undefined
      : (${pattern}).test(document.body.innerText) ? (clearTimeout(give), resolve(true)) : requestAnimationFrame(look);
    look();
  });`);
  if (!seen.ok) throw new Error(String(seen.error));
  return seen;
}

// The page as WebKit renders it, written to the screenshots folder under
// `name`, once its finite animations (dialogs fading in) have ended.
export async function pageShot(vorn, name) {
  await vorn.page(`await Promise.all(document.getAnimations()
    .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
    .map((a) => a.finished.catch(() => undefined)));
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));`);
  fs.mkdirSync(shotsDir, { recursive: true });
  const file = path.join(shotsDir, name);
  vorn.send({ op: 'snapshot', path: file });
  const { ok } = await vorn.next((l) => l.kind === 'snapshot');
  if (!ok) throw new Error(`no snapshot written to ${file}`);
  return file;
}

// Drives the window as a user would: the pointer and the keyboard of the X
// server (XTEST), aimed at elements the page locates for it.
export function userOf(vorn, display, windowId) {
  const xdotool = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display } });
  // Waits (frame by frame) for a visible, enabled element matching `selector`
  // whose text matches `text`, brings it into view and answers its centre.
  const locate = async (selector, text, limitMs = 60_000) => {
    const found = await vorn.page(`return await new Promise((resolve, reject) => {
      const wanted = ${text ? String(text) : 'null'};
      let late = false;
      const give = setTimeout(() => { late = true; reject('nothing to click'); }, ${limitMs});
      const look = () => {
        if (late) return;
        const hit = [...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => {
          const r = e.getBoundingClientRect();
          return r.width > 0 && r.height > 0 && !e.disabled && e.getAttribute('aria-busy') !== 'true'
            && (!wanted || wanted.test((e.innerText || e.getAttribute('aria-label') || '').trim()));
        });
        if (!hit) { requestAnimationFrame(look); return; }
        clearTimeout(give);
        hit.scrollIntoView({ block: 'center' });
        requestAnimationFrame(() => {
          const r = hit.getBoundingClientRect();
          resolve({ x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) });
        });
      };
      look();
    });`);
    if (!found.ok) throw new Error(`cannot locate ${selector} ${text ?? ''}: ${JSON.stringify(found.error)}`);
    return found.value;
  };
  return {
    locate,
    async click(selector, text) {
      const { x, y } = await locate(selector, text);
      xdotool('mousemove', '--window', windowId, String(x), String(y), 'click', '1');
    },
    // Clicks an empty field, types ASCII text into it and waits until the
    // field holds it: WebKit handles keys after an input method has seen them,
    // so a click that follows at once could otherwise overtake the last keys.
    async fill(selector, value) {
      await this.click(selector);
      await vorn.page(`return await new Promise((resolve) => {
        const look = () => document.activeElement?.matches(${JSON.stringify(selector)}) ? resolve(true) : requestAnimationFrame(look);
        look();
      })`);
      xdotool('type', '--delay', '5', value);
      const typed = await vorn.page(`return await new Promise((resolve, reject) => {
        const field = document.querySelector(${JSON.stringify(selector)});
        let late = false;
        const give = setTimeout(() => { late = true; reject('the field holds ' + JSON.stringify(field.value)); }, 30000);
        const look = () => late ? undefined
          : field.value === ${JSON.stringify(value)} ? (clearTimeout(give), resolve(true)) : requestAnimationFrame(look);
        look();
      })`);
      if (!typed.ok) throw new Error(`typing ${JSON.stringify(value)} into ${selector}: ${typed.error}`);
    },
    key(...names) { xdotool('key', ...names); },
  };
}
