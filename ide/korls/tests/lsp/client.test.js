// korls driven by the protocol's own client library: a connection over the
// child's standard input and output, and a session as an editor makes it.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const cp = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const lsp = require('vscode-languageserver-protocol/node');

const korls = path.join(process.env.KOR_BIN_DIR || 'build/bin', 'korls');

const main = [
  '            include "defs.inc"',
  '            extern  helper',
  '            global  main',
  '            org     20H',
  'main:       ld      r4, #COUNT',
  'loop:       call    helper',
  '            jr      loop',
  '            end',
  '',
].join('\n');

function project() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korls-client-'));
  fs.writeFileSync(path.join(dir, 'main.src'), main);
  fs.writeFileSync(path.join(dir, 'defs.inc'), 'COUNT       equ     8\n');
  fs.writeFileSync(path.join(dir, 'util.src'), '            global  helper\nhelper:     ret\n            end\n');
  fs.writeFileSync(path.join(dir, 'demo.pjt'),
    '[Project Information]\nFamily=KOR8\nDevice=88C9001\nAsmFile=kasm88\n\n' +
    '[SourceFiles]\nCount=2\nSrc0=./main.src,0,0,0,0\nSrc1=./util.src,0,0,0,0\n');
  return dir;
}

test('an editor session: diagnostics, navigation, editing help, shutdown', async () => {
  const dir = project();
  const child = cp.spawn(korls, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const conn = lsp.createProtocolConnection(
    new lsp.StreamMessageReader(child.stdout), new lsp.StreamMessageWriter(child.stdin));
  const published = [];
  let onPublish = () => {};
  conn.onNotification(lsp.PublishDiagnosticsNotification.type, (p) => { published.push(p); onPublish(); });
  conn.listen();
  const uri = pathToFileURL(path.join(dir, 'main.src')).href;
  const utilUri = pathToFileURL(path.join(dir, 'util.src')).href;
  const diagnosticsOf = async (version) => {
    await conn.sendRequest('korls/flush');
    const last = published.filter((p) => p.uri === uri).pop();
    assert.ok(last, 'diagnostics published');
    assert.strictEqual(last.version, version);
    return last.diagnostics;
  };
  try {
    const init = await conn.sendRequest(lsp.InitializeRequest.type, {
      processId: process.pid, rootUri: pathToFileURL(dir).href, capabilities: {},
      initializationOptions: { debounceMs: 50 },
    });
    assert.strictEqual(init.serverInfo.name, 'korls');
    assert.strictEqual(init.capabilities.textDocumentSync.change, lsp.TextDocumentSyncKind.Full);
    await conn.sendNotification(lsp.InitializedNotification.type, {});
    await conn.sendNotification(lsp.DidOpenTextDocumentNotification.type, {
      textDocument: { uri, languageId: 'kor-asm', version: 1, text: main } });
    assert.deepStrictEqual(await diagnosticsOf(1), []);

    // An error comes with the change, by itself once the pause is over.
    const arrived = new Promise((resolve) => { onPublish = resolve; });
    await conn.sendNotification(lsp.DidChangeTextDocumentNotification.type, {
      textDocument: { uri, version: 2 }, contentChanges: [{ text: main.replace('jr      loop', 'jr      nowhere') }] });
    await arrived;
    const bad = await diagnosticsOf(2);
    assert.strictEqual(bad.length, 1);
    assert.strictEqual(bad[0].message, 'UNDEFINED SYMBOL IN OPERAND');
    assert.strictEqual(bad[0].code, 2);
    assert.strictEqual(bad[0].range.start.line, 6);
    await conn.sendNotification(lsp.DidChangeTextDocumentNotification.type, {
      textDocument: { uri, version: 3 }, contentChanges: [{ text: main }] });
    assert.deepStrictEqual(await diagnosticsOf(3), []);

    const at = (line, character) => ({ textDocument: { uri }, position: { line, character } });
    const def = await conn.sendRequest(lsp.DefinitionRequest.type, at(5, 22));
    assert.strictEqual(def.length, 1);
    assert.strictEqual(def[0].uri, utilUri);
    assert.strictEqual(def[0].range.start.line, 1);

    const refs = await conn.sendRequest(lsp.ReferencesRequest.type, { ...at(5, 22), context: { includeDeclaration: true } });
    assert.deepStrictEqual(refs.map((r) => `${path.basename(r.uri)}:${r.range.start.line}`).sort(),
      ['main.src:1', 'main.src:5', 'util.src:0', 'util.src:1']);

    const hover = await conn.sendRequest(lsp.HoverRequest.type, at(4, 13));
    assert.match(hover.contents.value, /`ld r, #IM` \| 2 /);
    const symHover = await conn.sendRequest(lsp.HoverRequest.type, at(4, 26));
    assert.match(symHover.contents.value, /COUNT\s+equ\s+8/);

    const completion = await conn.sendRequest(lsp.CompletionRequest.type, at(6, 20));
    const labels = completion.items.map((i) => i.label);
    for (const l of ['loop', 'COUNT', 'helper', 'r4']) assert.ok(labels.includes(l), l);

    const edit = await conn.sendRequest(lsp.RenameRequest.type, { ...at(5, 22), newName: 'assist' });
    assert.strictEqual(edit.changes[uri].length, 2);
    assert.strictEqual(edit.changes[utilUri].length, 2);

    await assert.rejects(conn.sendRequest('textDocument/noSuchThing', {}),
      (e) => e.code === lsp.ErrorCodes.MethodNotFound);

    await conn.sendRequest(lsp.ShutdownRequest.type);
    await conn.sendNotification(lsp.ExitNotification.type);
    assert.strictEqual(await exited, 0);
  } finally {
    conn.dispose();
    child.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
