// Starts korrun --dap for debug sessions of type "kor" (the path from the
// setting kor.korrunPath, else korrun on PATH), and korls, the language server,
// for KOR assembly files (kor.korlsPath, else korls on PATH) through
// vscode-languageclient, which bundle.js bundles into dist/extension.js.
'use strict';
const vscode = require('vscode');
const lc = require('vscode-languageclient/node');

let client;

function startLanguageServer(context) {
  const configured = vscode.workspace.getConfiguration('kor').get('korlsPath');
  const server = { command: configured || 'korls', args: ['--stdio'] };
  client = new lc.LanguageClient('korls', 'KOR assembly (korls)', { run: server, debug: server }, {
    documentSelector: [{ scheme: 'file', language: 'kor-asm' }, { scheme: 'untitled', language: 'kor-asm' }],
  });
  client.start();
  context.subscriptions.push({ dispose: () => client && client.stop() });
}

function activate(context) {
  context.subscriptions.push(
    vscode.debug.registerDebugAdapterDescriptorFactory('kor', {
      createDebugAdapterDescriptor() {
        const configured = vscode.workspace.getConfiguration('kor').get('korrunPath');
        return new vscode.DebugAdapterExecutable(configured || 'korrun', ['--dap']);
      },
    }),
  );
  startLanguageServer(context);
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
