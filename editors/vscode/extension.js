// Starts korrun --dap for debug sessions of type "kor": the path from the
// setting kor.korrunPath, else korrun on PATH.
'use strict';
const vscode = require('vscode');

function activate(context) {
  context.subscriptions.push(
    vscode.debug.registerDebugAdapterDescriptorFactory('kor', {
      createDebugAdapterDescriptor() {
        const configured = vscode.workspace.getConfiguration('kor').get('korrunPath');
        return new vscode.DebugAdapterExecutable(configured || 'korrun', ['--dap']);
      },
    }),
  );
}

function deactivate() {}

module.exports = { activate, deactivate };
