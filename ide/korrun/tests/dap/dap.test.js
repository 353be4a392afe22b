// korrun --dap driven by a DAP client written by others: the debug adapter
// test support of the editor's project, under Node's own test runner. The
// demo project is built into a temporary directory and debugged on "SIM".
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const bin = process.env.KOR_BIN_DIR;
const source = process.env.KOR_SOURCE_DIR;
const korrun = path.join(bin, 'korrun');
let dir, config;

before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dapdemo-'));
  config = fs.mkdtempSync(path.join(os.tmpdir(), 'dapcfg-'));
  fs.cpSync(path.join(source, 'sample/Projects/demo'), dir, { recursive: true });
  execFileSync(path.join(bin, 'korasm'), ['-88', '-M', '-o', 'demo', 'main.src', 'util.src'], { cwd: dir });
});

after(() => {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.rmSync(config, { recursive: true, force: true });
});

async function client() {
  const env = { ...process.env, TARVIK_ROOT: path.join(source, 'sample'), XDG_CONFIG_HOME: config };
  const dc = new DebugClient(korrun, '--dap', 'kor', { env }, true);
  dc.defaultTimeout = 20000;
  await dc.start();
  return dc;
}

const main = () => path.join(dir, 'main.src');
const util = () => path.join(dir, 'util.src');
const launchArgs = (extra = {}) => ({ project: 'demo.pjt', cwd: dir, ...extra });

test('break points by line, steps in, over and out, registers, a symbol, memory, disassembly', async () => {
  const dc = await client();
  try {
    // The call of next_pattern; a comment line has no code after it in its file.
    await dc.hitBreakpoint(launchArgs(), { path: main(), line: 13 });
    const refused = await dc.setBreakpointsRequest({ source: { path: main() }, breakpoints: [{ line: 13 }, { line: 19 }] });
    assert.strictEqual(refused.body.breakpoints[0].verified, true);
    assert.strictEqual(refused.body.breakpoints[1].verified, false);
    assert.match(refused.body.breakpoints[1].message, /no code on line 19/);

    await Promise.all([dc.stepInRequest({ threadId: 1 }), dc.assertStoppedLocation('step', { path: util(), line: 7 })]);
    await Promise.all([dc.nextRequest({ threadId: 1 }), dc.assertStoppedLocation('step', { path: util(), line: 8 })]);
    await Promise.all([dc.stepOutRequest({ threadId: 1 }), dc.assertStoppedLocation('step', { path: main(), line: 14 })]);

    const trace = await dc.stackTraceRequest({ threadId: 1 });
    assert.strictEqual(trace.body.totalFrames, 1);
    assert.strictEqual(trace.body.stackFrames[0].instructionPointerReference, '0x0027');

    const scopes = await dc.scopesRequest({ frameId: 1 });
    const working = scopes.body.scopes.find((s) => s.name === 'Working registers');
    assert.ok(working, JSON.stringify(scopes.body.scopes));
    const regs = await dc.variablesRequest({ variablesReference: working.variablesReference });
    const r4 = regs.body.variables.find((v) => v.name === 'R4');
    assert.strictEqual(r4.value, '01'); // the index advanced once
    const symbol = await dc.evaluateRequest({ expression: 'pattern' });
    assert.strictEqual(symbol.body.result, '0040');
    const r5 = await dc.evaluateRequest({ expression: 'R5' });
    assert.strictEqual(r5.body.result, '01'); // pattern[0]

    const memory = await dc.send('readMemory', { memoryReference: '0x0020', count: 4 });
    assert.deepStrictEqual([...Buffer.from(memory.body.data, 'base64')], [0x31, 0xc0, 0x4c, 0x00]);

    const dis = await dc.send('disassemble', { memoryReference: '0x0020', instructionCount: 5 });
    const rows = dis.body.instructions;
    assert.strictEqual(rows.length, 5);
    assert.deepStrictEqual(rows.slice(0, 3).map((r) => r.address), ['0x0020', '0x0022', '0x0024']);
    assert.strictEqual(rows[0].symbol, 'main');
    assert.match(rows[2].instruction, /call\s+next_pattern/);
    assert.strictEqual(new Set(rows.map((r) => r.address)).size, 5);
  } finally {
    // Disconnect: the session ends and korrun exits.
    await dc.stop();
  }
});

test('pause stops a free run', async () => {
  const dc = await client();
  try {
    await Promise.all([
      dc.waitForEvent('initialized').then(() => dc.configurationDoneRequest()),
      dc.launch(launchArgs({ stopOnEntry: true })),
      dc.assertStoppedLocation('entry', { path: main(), line: 11 }),
    ]);
    await dc.continueRequest({ threadId: 1 }); // no break point: Run
    const busy = await dc.stackTraceRequest({ threadId: 1 }).catch((e) => e);
    assert.match(String(busy.message), /target is running/);
    await new Promise((r) => setTimeout(r, 200));
    const [, stopped] = await Promise.all([dc.pauseRequest({ threadId: 1 }), dc.waitForEvent('stopped')]);
    assert.strictEqual(stopped.body.reason, 'pause');
    const trace = await dc.stackTraceRequest({ threadId: 1 });
    assert.strictEqual(trace.body.stackFrames.length, 1);
    await Promise.all([dc.terminateRequest({}), dc.waitForEvent('terminated')]);
  } finally {
    await dc.stop();
  }
});

// A loop the break point after it never ends: ld r1,#0; inc r1; jr again;
// then one instruction that is never reached.
function loopProgram() {
  const record = (type, address, data) => {
    const bytes = [data.length, address >> 8, address & 255, type, ...data];
    const sum = (256 - (bytes.reduce((a, b) => a + b, 0) & 255)) & 255;
    return ':' + [...bytes, sum].map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join('') + '\n';
  };
  fs.writeFileSync(path.join(dir, 'loop.hex'),
    record(0, 0, [0x00, 0x20]) + record(0, 0x20, [0x1c, 0x00, 0x1e, 0x8b, 0xfd, 0x1c, 0x00]) + ':00000001FF\n');
  const lines = ['start:  ld r1,#0', 'again:  inc r1', '        jr again', 'never:  ld r1,#0'];
  const code = ['1C 00', '1E   ', '8B FD', '1C 00'];
  const addr = [0x20, 0x22, 0x23, 0x25];
  fs.writeFileSync(path.join(dir, 'loop.lst'), ' -------  FILE NO #1 : loop.src -------\n' +
    lines.map((l, i) => `${String(i + 1).padStart(5)}  ${addr[i].toString(16).toUpperCase().padStart(4, '0')}   ${code[i]}      ${l}\n`).join(''));
  fs.writeFileSync(path.join(dir, 'loop.src'), lines.join('\n') + '\n');
}

test('pause and disconnect reach a break-point run that does not break', async () => {
  loopProgram();
  const dc = await client();
  try {
    const loop = path.join(dir, 'loop.src');
    await Promise.all([
      dc.waitForEvent('initialized').then(async () => {
        const set = await dc.setBreakpointsRequest({ source: { path: loop }, breakpoints: [{ line: 4 }] });
        assert.strictEqual(set.body.breakpoints[0].verified, true);
        return dc.configurationDoneRequest();
      }),
      dc.launch({ device: '88C9001', lst: 'loop.lst', image: 'loop.hex', cwd: dir, stopOnEntry: true }),
      dc.assertStoppedLocation('entry', { path: loop, line: 1 }),
    ]);
    await dc.continueRequest({ threadId: 1 }); // Code Breakpoint Run: waits for a break
    await new Promise((r) => setTimeout(r, 200));
    const threads = await dc.threadsRequest(); // answered inside the link's wait
    assert.strictEqual(threads.body.threads.length, 1);
    const [, stopped] = await Promise.all([dc.pauseRequest({ threadId: 1 }), dc.waitForEvent('stopped')]);
    assert.strictEqual(stopped.body.reason, 'pause');
    await dc.continueRequest({ threadId: 1 });
    await new Promise((r) => setTimeout(r, 200));
    await Promise.all([dc.terminateRequest({}), dc.waitForEvent('terminated')]);
  } finally {
    await dc.stop();
  }
});

test('a lost link ends the session with a terminated event', async () => {
  // The simulated emulator on a pseudo-terminal, as a real one on a serial port.
  const sim = spawn(path.join(bin, 'korsim'), ['--pty', '--device', '88C9001', '--root', path.join(source, 'sample')]);
  const pty = await new Promise((resolve, reject) => {
    let text = '';
    sim.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.split('\n')[0].trim());
    });
    sim.on('error', reject);
  });
  const dc = await client();
  try {
    await Promise.all([
      dc.waitForEvent('initialized').then(() => dc.configurationDoneRequest()),
      dc.launch(launchArgs({ port: pty, stopOnEntry: true })),
      dc.assertStoppedLocation('entry', { path: main(), line: 11 }),
    ]);
    sim.kill();
    await new Promise((r) => sim.on('exit', r));
    // The step fails, the emulator answers no probe: terminated, not a hang.
    await Promise.all([dc.nextRequest({ threadId: 1 }), dc.waitForEvent('terminated')]);
  } finally {
    sim.kill();
    await dc.stop();
  }
});

test('launch errors and requests out of order answer with a message', async () => {
  const dc = await client();
  try {
    await dc.initializeRequest();
    const early = await dc.stackTraceRequest({ threadId: 1 }).catch((e) => e);
    assert.match(String(early.message), /no debug session/);
    const missing = await dc.launchRequest({ project: 'nowhere.pjt', cwd: dir }).catch((e) => e);
    assert.match(String(missing.message), /cannot read the project/);
    const none = await dc.launchRequest({ cwd: dir }).catch((e) => e);
    assert.match(String(none.message), /"project"/);
  } finally {
    await dc.stop();
  }
});
