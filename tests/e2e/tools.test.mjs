// The small programs at their edges: bad or missing arguments get a usage line
// and a clear error with exit status 2, help goes to standard output with 0,
// a failure says what failed, and no run leaves anything in the temporary folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { once } from 'node:events';
import readline from 'node:readline';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildDir } from './support.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const origin = 'http://127.0.0.1:9';

const cases = [
  { program: 'vorn-bridge', args: [origin, '--port', 'abc'], code: 2, stderr: /--port takes a number from 1 to 65535, not "abc"/ },
  { program: 'vorn-bridge', args: [origin, '--port', '70000'], code: 2, stderr: /--port takes a number from 1 to 65535, not "70000"/ },
  { program: 'vorn-bridge', args: [origin, '--port', '80x'], code: 2, stderr: /--port takes a number/ },
  { program: 'vorn-bridge', args: [origin, '--port'], code: 2, stderr: /--port needs a value/ },
  { program: 'vorn-bridge', args: [origin, '--verbose'], code: 2, stderr: /unknown option --verbose/ },
  { program: 'vorn-bridge', args: [], code: 2, stderr: /ORIGIN is missing\nusage: vorn-bridge ORIGIN/ },
  { program: 'vorn-bridge', args: ['--help'], code: 0, stdout: /^usage: vorn-bridge ORIGIN/ },
  { program: 'vorn-bridge', args: [origin], code: 0, stdout: /^http:\/\/127\.0\.0\.1:\d+\/v1\n$/ },
  { program: 'vorn-command', args: ['--help'], code: 0, stdout: /^usage: vorn-command ORIGIN/ },
  { program: 'vorn-command', args: [origin, 'no_such_command'], code: 2, stderr: /^usage: vorn-command/ },
  { program: 'vorn-command', args: [origin], code: 2, stderr: /^usage: vorn-command/ },
  // One rule with the service: what the tool lets through, the service opens.
  { program: 'vorn-command', args: ['http://[::1]:9', 'no_such_command', '{}'], code: 2,
    stderr: /ORIGIN must be a web service on this machine: http:\/\/127\.0\.0\.1:PORT or http:\/\/localhost:PORT/ },
  { program: 'vorn-command', args: ['http://127.0.0.1:9/v1', 'no_such_command', '{}'], code: 2, stderr: /ORIGIN must be/ },
  // A rejected call makes the exit status 1, and an unknown name lists the commands.
  { program: 'vorn-command', args: ['http://localhost:9', 'no_such_command', '{}'], code: 1, stdout: /"rejected"/ },
  { program: 'vorn-command', args: [origin, 'no_such_command', '{}'], code: 1, stdout: /"command":"no_such_command","rejected"/,
    stderr: /^vorn-command: no command named "no_such_command"\nusage: vorn-command ORIGIN[^]*\n  get_state login /m },
  { program: 'vorn-configure', args: ['builtin', '/bin/false', 'codex-home'], code: 1, stderr: /vorn-configure: \/bin\/false gave no built-in model list/ },
  { program: 'vorn-configure', args: [], code: 2, stderr: /^usage: vorn-configure codex /m },
  { program: 'vorn-configure', args: ['--help'], code: 0, stdout: /vorn-configure builtin TOOL CODEX_HOME/ },
  { program: 'vorn-fake-web', args: ['--help'], code: 0, stdout: /^usage: vorn-fake-web PORT SCRIPT\.json\n[\s\S]*busy port/ },
  { program: 'vorn-fake-web', args: ['-h'], code: 0, stdout: /^usage: vorn-fake-web PORT SCRIPT\.json\n/ },
  { program: 'vorn-fake-web', args: [], code: 2, stderr: /^usage: vorn-fake-web PORT SCRIPT\.json\n/ },
  { program: 'vorn-fake-web', args: ['0', 'no-such-script.json'], code: 2, stderr: /^cannot read no-such-script\.json\n$/ },
  { program: 'scripts/build', args: [], code: 2, stderr: /^usage: scripts\/build DIR/ },
  { program: 'scripts/build', args: ['--help'], code: 0, stdout: /^usage: scripts\/build DIR/ },
  { program: 'scripts/test', args: ['--help'], code: 0, stdout: /^usage: scripts\/test/ },
  { program: 'scripts/test', args: ['everything'], code: 2, stderr: /^usage: scripts\/test/ },
  { program: 'scripts/bench', args: ['--help'], code: 0, stdout: /^usage: scripts\/bench \[NAME\.\.\.\].*bridge_latency/ },
  { program: 'scripts/bench', args: ['no_such_bench'], code: 2,
    stderr: /^scripts\/bench: no benchmark named "no_such_bench"\nusage: scripts\/bench \[NAME\.\.\.\]   \(names: bridge_latency bridge_request bridge_stream market_view;/ },
];

test('tools answer bad arguments clearly and leave nothing behind', () => {
  for (const c of cases) {
    const label = [c.program, ...c.args].join(' ');
    const tmp = mkdtempSync(path.join(os.tmpdir(), 'vorn-tools-e2e-'));
    const cwd = mkdtempSync(path.join(os.tmpdir(), 'vorn-tools-cwd-'));
    try {
      const bin = c.program.startsWith('scripts/') ? path.join(repo, c.program) : path.join(buildDir, c.program);
      const run = spawnSync(bin, c.args, {
        cwd,
        env: { ...process.env, TMPDIR: tmp, VORN_LAUNCHER_SANDBOX_DIR: '' },
        stdio: ['ignore', 'pipe', 'pipe'],
        encoding: 'utf8',
        timeout: 60_000,
      });
      assert.equal(run.signal, null, `${label}: ended by ${run.signal}`);
      assert.equal(run.status, c.code, `${label}: status ${run.status}, stderr ${run.stderr}`);
      if (c.stdout) assert.match(run.stdout, c.stdout, label);
      if (c.stderr) assert.match(run.stderr, c.stderr, label);
      assert.deepEqual(readdirSync(tmp), [], `${label}: left in the temporary folder`);
      assert.deepEqual(readdirSync(cwd), [], `${label}: left in the working folder`);
    } finally {
      rmSync(tmp, { recursive: true, force: true });
      rmSync(cwd, { recursive: true, force: true });
    }
  }
});

test('vorn-fake-web on a busy port says so in one line and exits with status 1', async () => {
  const taken = net.createServer().listen(0, '127.0.0.1');
  await once(taken, 'listening');
  const { port } = taken.address();
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vorn-tools-fake-'));
  try {
    const script = path.join(repo, 'tests', 'fakes', 'demo', 'demo-web.json');
    const child = spawn(path.join(buildDir, 'vorn-fake-web'), [String(port), script], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const [code, signal] = await once(child, 'exit');
    assert.deepEqual({ code, signal, stdout, stderr }, { code: 1, signal: null, stdout: '', stderr: `vorn-fake-web: port ${port} is busy\n` });
    assert.deepEqual(readdirSync(dir), [], 'no core file or anything else left');
  } finally {
    taken.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

// The environment of a new user whose home is `home`: no folder overrides.
function homeEnv(home, tmp) {
  const env = { ...process.env, HOME: home, TMPDIR: tmp, VORN_LAUNCHER_SANDBOX_DIR: '' };
  for (const name of ['CODEX_HOME', 'CLAUDE_CONFIG_DIR', 'XDG_DATA_HOME', 'VORN_LAUNCHER_HOME']) delete env[name];
  return env;
}

function withFolders(body) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'vorn-tools-home-'));
  const tmp = mkdtempSync(path.join(os.tmpdir(), 'vorn-tools-tmp-'));
  try {
    return body(home, tmp);
  } finally {
    rmSync(home, { recursive: true, force: true });
    rmSync(tmp, { recursive: true, force: true });
  }
}

test('vorn-configure refuses the real Codex and Claude Code folders of HOME and writes a sandbox one', () => {
  const codexTool = path.join(repo, 'tests', 'e2e', 'node_modules', '.bin', 'codex');
  const key = 'sk-vorne2ekey0001';
  withFolders((home, tmp) => {
    const sandbox = path.join(home, 'sandbox');
    const cases = [
      { args: ['claude', `${home}/.claude`, `${home}/app`, 'http://127.0.0.1:5', 'sk-x', 'claude-sonnet-4-5'],
        code: 1, stderr: /\[sandbox_guard\]/, absent: `${home}/.claude` },
      { args: ['codex', origin, `${home}/.codex`, `${home}/app`, 'gpt-5', key],
        code: 1, stderr: /\[sandbox_guard\]/, absent: `${home}/.codex` },
      { args: ['claude', `${sandbox}/.claude`, `${sandbox}/app`, 'http://127.0.0.1:5', 'sk-x', 'claude-sonnet-4-5'],
        code: 0, written: `${sandbox}/.claude/settings.json` },
      { args: ['codex', origin, `${sandbox}/.codex`, `${sandbox}/app`, 'gpt-5', key],
        code: 0, written: `${sandbox}/.codex/config.toml` },
      // A refused key leaves the Codex folder without the catalog as well.
      { args: ['codex', origin, `${sandbox}/bad/.codex`, `${sandbox}/bad/app`, 'gpt-5', 'not-a-key', '--codex-tool', codexTool],
        code: 1, stderr: /\[invalid_input\]/, absent: `${sandbox}/bad/.codex/vorn-model-catalog.json` },
      // Look-alikes of a local address would carry the key elsewhere.
      ...['http://127.0.0.1.evil.com/', 'http://localhost.example/', 'http://localhost@evil.com/', 'http://127.0.0.1:1@evil.com/']
        .map((base) => ({ args: ['claude', `${sandbox}/evil/.claude`, `${sandbox}/evil/app`, base, 'sk-x', 'claude-sonnet-4-5'],
          code: 1, stderr: /\[invalid_input\]/, absent: `${sandbox}/evil/.claude/settings.json` })),
    ];
    for (const c of cases) {
      const label = c.args.join(' ');
      const run = spawnSync(path.join(buildDir, 'vorn-configure'), c.args, {
        // Not from inside HOME: the real folders must be known, not guessed from the working folder.
        cwd: tmp, env: homeEnv(home, tmp), stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8', timeout: 120_000,
      });
      assert.equal(run.status, c.code, `${label}: status ${run.status}, stderr ${run.stderr}`);
      if (c.stderr) assert.match(run.stderr, c.stderr, label);
      if (c.absent) assert.ok(!existsSync(c.absent), `${label}: wrote ${c.absent}`);
      if (c.written) assert.ok(existsSync(c.written), `${label}: did not write ${c.written}`);
    }
  });
});

// Every other name of HOME's real folders is refused too, whether the folder
// exists yet or not: relative to the working folder, through "sub/..", and
// through a link to HOME or with HOME itself a link.
test('vorn-configure refuses every name of the real folders before and after they exist', () => {
  const key = 'sk-vorne2ekey0001';
  withFolders((realHome, tmp) => {
    const linkToHome = path.join(tmp, 'link-to-home');
    symlinkSync(realHome, linkToHome);
    mkdirSync(path.join(realHome, 'sub'));
    const claude = (folder) => ['claude', folder, `${tmp}/app`, 'http://127.0.0.1:5', 'sk-x', 'claude-sonnet-4-5'];
    const codex = (folder) => ['codex', origin, folder, `${tmp}/app`, 'gpt-5', key];
    const cases = [
      { args: claude('.claude'), cwd: realHome },
      { args: codex('.codex'), cwd: realHome },
      { args: claude(`${realHome}/sub/../.claude`) },
      { args: codex(`${realHome}/sub/../.codex`) },
      { args: codex(`${realHome}/missing/../.codex`) },
      { args: claude(`${linkToHome}/.claude`) },
      { args: codex(`${linkToHome}/.codex`) },
      { args: claude(`${realHome}/.claude`), home: linkToHome },
      { args: codex(`${realHome}/.codex`), home: linkToHome },
    ];
    for (const present of [false, true]) {
      if (present) for (const name of ['.claude', '.codex']) mkdirSync(path.join(realHome, name));
      for (const c of cases) {
        const label = `${c.args.join(' ')} (HOME ${c.home ?? realHome}, folders ${present ? 'present' : 'missing'})`;
        const run = spawnSync(path.join(buildDir, 'vorn-configure'), c.args, {
          cwd: c.cwd ?? tmp, env: homeEnv(c.home ?? realHome, tmp), stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8',
          timeout: 120_000,
        });
        assert.equal(run.status, 1, `${label}: status ${run.status}, stderr ${run.stderr}`);
        assert.match(run.stderr, /\[sandbox_guard\] 沙盒模式下不允许改动真实的 (Codex|Claude Code) 配置目录。 “.*” 是本机真实的配置目录/, label);
        const left = ['.claude', '.codex', 'missing'].filter((name) => existsSync(path.join(realHome, name)))
          .flatMap((name) => [name, ...readdirSync(path.join(realHome, name))]);
        assert.deepEqual(left, present ? ['.claude', '.codex'] : [], `${label}: wrote into HOME`);
      }
    }
  });
});

// A stand-in for the Codex program: it prints a built-in model list.
function fakeCodexTool(folder) {
  const tool = path.join(folder, 'fake-codex');
  writeFileSync(tool, '#!/bin/sh\necho \'{"models":[{"slug":"gpt-5"}]}\'\n');
  chmodSync(tool, 0o755);
  return tool;
}

// Every check comes before the first write: a relative CODEX_HOME, whose
// catalog place config.toml cannot name, leaves no catalog behind; and a
// refusal after the catalog was written (here: the backups folder is a link)
// puts the earlier catalog back.
test('vorn-configure codex writes nothing when it refuses', () => {
  const key = 'sk-vorne2ekey0001';
  withFolders((home, tmp) => {
    const tool = fakeCodexTool(tmp);
    const work = path.join(tmp, 'work');
    mkdirSync(work);
    const relative = spawnSync(path.join(buildDir, 'vorn-configure'),
      ['codex', origin, 'w/cat/codex', `${tmp}/app`, 'gpt-5', key, '--codex-tool', tool], {
        cwd: work, env: homeEnv(home, tmp), stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8', timeout: 120_000,
      });
    assert.equal(relative.status, 1, relative.stderr);
    assert.match(relative.stderr, /\[invalid_input\] 模型列表文件的位置不对。 用 --codex-tool 时 CODEX_HOME 要写成绝对路径/);
    assert.deepEqual(readdirSync(work), [], 'nothing written under the working folder');

    const codexHome = path.join(tmp, 'codex');
    const app = path.join(tmp, 'app2');
    mkdirSync(codexHome);
    mkdirSync(app);
    writeFileSync(path.join(codexHome, 'config.toml'), 'model = "mine"\n');
    writeFileSync(path.join(codexHome, 'vorn-model-catalog.json'), 'the earlier catalog');
    mkdirSync(path.join(tmp, 'elsewhere'));
    symlinkSync(path.join(tmp, 'elsewhere'), path.join(app, 'backups'));
    const late = spawnSync(path.join(buildDir, 'vorn-configure'),
      ['codex', origin, codexHome, app, 'gpt-5', key, '--codex-tool', tool], {
        cwd: work, env: homeEnv(home, tmp), stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8', timeout: 120_000,
      });
    assert.equal(late.status, 1, late.stderr);
    assert.match(late.stderr, /\[io\] 备份文件夹 .* 是一个链接/);
    assert.equal(readFileSync(path.join(codexHome, 'config.toml'), 'utf8'), 'model = "mine"\n');
    assert.equal(readFileSync(path.join(codexHome, 'vorn-model-catalog.json'), 'utf8'), 'the earlier catalog');
    assert.deepEqual(readdirSync(path.join(tmp, 'elsewhere')), []);
  });
});

// The usage says what each argument is; a refusal keeps the system's own text
// and says after it which argument is wrong and what it should look like.
test('vorn-configure explains its arguments and names what is wrong', () => {
  const help = spawnSync(path.join(buildDir, 'vorn-configure'), ['--help'], { encoding: 'utf8' });
  assert.equal(help.status, 0);
  for (const part of [/APP_HOME +the launcher's own folder/, /TOOL\n +the Codex command-line program/,
    /builtin +prints the model list built into the Codex program TOOL/, /KEY +a web-service API key: sk- and 8 to 200/,
    /Exit status: 0 written, 1 refused or failed/]) {
    assert.match(help.stdout, part);
  }
  withFolders((home, tmp) => {
    const folder = path.join(tmp, 'sandbox');
    const cases = [
      { args: ['claude', folder, `${tmp}/app`, 'http://example.com/', 'sk-x', 'claude-sonnet-4-5'],
        stderr: /^vorn-configure: \[invalid_input\] 地址或密钥无效。 BASE_URL “http:\/\/example\.com\/” 不对：要用 https:\/\/，或 http:\/\/ 加 127\.0\.0\.1、localhost 或 \[::1\]。\n$/ },
      { args: ['claude', folder, `${tmp}/app`, 'https://example.com/', '  ', 'claude-sonnet-4-5'],
        stderr: /^vorn-configure: \[invalid_input\] 地址或密钥无效。 KEY 是空的。\n$/ },
      { args: ['codex', origin, folder, `${tmp}/app`, 'gpt-5', 'sk-test'],
        stderr: /^vorn-configure: \[invalid_input\] 密钥格式不对。 KEY 应为 sk- 加 8 到 200 个字母、数字、_ 或 -，例如 sk-AbCd1234efGh5678。\n$/ },
      { args: ['codex', origin, folder, `${tmp}/app`, 'gpt 5', 'sk-vorne2ekey0001'],
        stderr: /^vorn-configure: \[invalid_input\] 模型名称不对。 MODEL 应为/ },
      { args: ['codex', origin, folder], code: 2, stderr: /^vorn-configure: APP_HOME is missing\nusage: vorn-configure codex / },
      { args: ['clode'], code: 2, stderr: /^vorn-configure: unknown command "clode" \(codex, claude or builtin\)\nusage:/ },
    ];
    for (const c of cases) {
      const label = c.args.join(' ');
      const run = spawnSync(path.join(buildDir, 'vorn-configure'), c.args, {
        cwd: tmp, env: homeEnv(home, tmp), stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8', timeout: 120_000,
      });
      assert.equal(run.status, c.code ?? 1, `${label}: status ${run.status}, stderr ${run.stderr}`);
      assert.match(run.stderr, c.stderr, label);
      assert.ok(!existsSync(folder), `${label}: wrote ${folder}`);
    }
  });
});

test('vorn-bridge and vorn-command leave HOME alone', () => {
  withFolders((home, tmp) => {
    for (const [program, args, status] of [['vorn-bridge', [origin], 0], ['vorn-command', [origin, 'no_such_command', '{}'], 1]]) {
      const run = spawnSync(path.join(buildDir, program), args, {
        cwd: tmp, env: homeEnv(home, tmp), stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8', timeout: 60_000,
      });
      assert.equal(run.status, status, `${program}: ${run.stderr}`);
      assert.deepEqual(readdirSync(home), [], `${program} wrote into HOME`);
    }
  });
});

test('vorn-command echoes a command name that is not UTF-8 as valid JSON', () => {
  withFolders((home, tmp) => {
    const run = spawnSync('/bin/sh', ['-c', `exec "$0" "$1" "$(printf 'x\\377\\376y')" '{}'`,
      path.join(buildDir, 'vorn-command'), origin], { env: homeEnv(home, tmp), stdio: ['ignore', 'pipe', 'pipe'] });
    assert.equal(run.status, 1, run.stderr.toString());
    const text = new TextDecoder('utf-8', { fatal: true }).decode(run.stdout);
    const line = JSON.parse(text.trim());
    assert.equal(line.command, 'x\uFFFD\uFFFDy');
    assert.match(line.rejected, /x\uFFFD\uFFFDy/);
  });
});

test('vorn-bridge ends with an error when the port asked for is busy', async () => {
  const holder = net.createServer();
  holder.listen(0, '127.0.0.1');
  await once(holder, 'listening');
  const port = holder.address().port;
  try {
    withFolders((home, tmp) => {
      const run = spawnSync(path.join(buildDir, 'vorn-bridge'), [origin, '--port', String(port)], {
        env: homeEnv(home, tmp), stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8', timeout: 60_000,
      });
      assert.equal(run.status, 1, run.stderr);
      assert.equal(run.stdout, '');
      assert.equal(run.stderr, `vorn-bridge: port ${port} is busy\n`);
      assert.deepEqual(readdirSync(tmp), []);
    });
  } finally {
    holder.close();
  }
});

// Starts a tool that keeps running; `ready` resolves once it is at work.
function startTool(program, args, env) {
  const child = spawn(path.join(buildDir, program), args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  child.stderr.resume();
  const exited = once(child, 'exit');
  return { child, exited };
}

async function firstLine(child) {
  const lines = readline.createInterface({ input: child.stdout });
  const [line] = await Promise.race([once(lines, 'line'), once(child, 'exit').then(() => [null])]);
  assert.ok(line, 'the tool printed its first line');
  return line;
}

test('vorn-bridge removes its folder when asked to end, and the next run clears one left by a kill', async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), 'vorn-tools-home-'));
  const tmp = mkdtempSync(path.join(os.tmpdir(), 'vorn-tools-tmp-'));
  try {
    for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
      const { child, exited } = startTool('vorn-bridge', [origin], homeEnv(home, tmp));
      await firstLine(child);
      assert.equal(readdirSync(tmp).length, 1, `${signal}: one folder while it runs`);
      child.kill(signal);
      const [code, by] = await exited;
      assert.equal(by, signal, `${signal}: ended by the signal (status ${code})`);
      assert.deepEqual(readdirSync(tmp), [], `${signal}: left its folder`);
    }
    // Started with SIGHUP ignored (as by nohup), it leaves it ignored and catches the others.
    const kept = spawn('/bin/sh', ['-c', 'trap "" HUP; exec "$0" "$1"', path.join(buildDir, 'vorn-bridge'), origin],
      { env: homeEnv(home, tmp), stdio: ['pipe', 'pipe', 'pipe'] });
    const keptExit = once(kept, 'exit');
    await firstLine(kept);
    const status = readFileSync(`/proc/${kept.pid}/status`, 'utf8');
    const mask = (name) => BigInt('0x' + status.match(new RegExp(`^${name}:\\s*([0-9a-f]+)$`, 'm'))[1]);
    const bit = (signal) => 1n << BigInt(os.constants.signals[signal] - 1);
    assert.equal(mask('SigIgn') & bit('SIGHUP'), bit('SIGHUP'), 'SIGHUP stays ignored');
    assert.equal(mask('SigCgt') & (bit('SIGTERM') | bit('SIGINT')), bit('SIGTERM') | bit('SIGINT'));
    kept.stdin.end();
    assert.deepEqual(await keptExit, [0, null]);
    assert.deepEqual(readdirSync(tmp), []);

    const killed = startTool('vorn-bridge', [origin], homeEnv(home, tmp));
    await firstLine(killed.child);
    killed.child.kill('SIGKILL');
    await killed.exited;
    const [left] = readdirSync(tmp);
    assert.match(left, /^vorn-bridge-\d+-\d+-[A-Za-z0-9]{6}$/);
    const again = startTool('vorn-bridge', [origin], homeEnv(home, tmp));
    await firstLine(again.child);
    const now = readdirSync(tmp);
    assert.equal(now.length, 1);
    assert.notEqual(now[0], left, 'the killed run\'s folder was cleared');
    again.child.stdin.end();
    await again.exited;
    assert.deepEqual(readdirSync(tmp), []);
  } finally {
    rmSync(home, { recursive: true, force: true });
    rmSync(tmp, { recursive: true, force: true });
  }
});

test('vorn-command without a sandbox folder removes its folder when asked to end or after a kill', async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), 'vorn-tools-home-'));
  const tmp = mkdtempSync(path.join(os.tmpdir(), 'vorn-tools-tmp-'));
  // A web service that takes the request and never answers holds the command.
  const sockets = new Set();
  let arrived = () => {};
  const silent = net.createServer((socket) => { sockets.add(socket); socket.resume(); arrived(); });
  silent.listen(0, '127.0.0.1');
  await once(silent, 'listening');
  const silentOrigin = `http://127.0.0.1:${silent.address().port}`;
  const login = ['login', JSON.stringify({ username: 'a', password: 'b' })];
  const startHeld = async () => {
    const request = new Promise((resolve) => { arrived = resolve; });
    const started = startTool('vorn-command', [silentOrigin, ...login], homeEnv(home, tmp));
    await Promise.race([request, started.exited]);
    assert.equal(started.child.exitCode, null, 'the command is waiting for the web service');
    return started;
  };
  try {
    for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
      const { child, exited } = await startHeld();
      assert.equal(readdirSync(tmp).length, 1, `${signal}: one folder while it runs`);
      child.kill(signal);
      const [, by] = await exited;
      assert.equal(by, signal);
      assert.deepEqual(readdirSync(tmp), [], `${signal}: left its folder`);
    }
    const killed = await startHeld();
    killed.child.kill('SIGKILL');
    await killed.exited;
    assert.equal(readdirSync(tmp).length, 1);
    const run = spawnSync(path.join(buildDir, 'vorn-command'), [origin, 'no_such_command', '{}'], {
      env: homeEnv(home, tmp), stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8', timeout: 60_000,
    });
    assert.equal(run.status, 1, run.stderr);
    assert.deepEqual(readdirSync(tmp), [], 'the next run cleared the killed run\'s folder');
  } finally {
    for (const socket of sockets) socket.destroy();
    silent.close();
    rmSync(home, { recursive: true, force: true });
    rmSync(tmp, { recursive: true, force: true });
  }
});
