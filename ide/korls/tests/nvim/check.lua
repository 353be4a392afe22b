-- Neovim's own LSP client (0.7's vim.lsp.start_client) on korls: opens the
-- source given in KORLS_FILE, waits for the diagnostics and prints them as
-- "line: [code] message"; then a hover on KORLS_HOVER ("line:column", from 1).
-- Exits 0 when diagnostics arrived, 1 otherwise.
local file = os.getenv('KORLS_FILE')
local client = vim.lsp.start_client({
  name = 'korls',
  cmd = { os.getenv('KORLS') or 'korls' },
  root_dir = vim.fn.fnamemodify(file, ':h'),
})
vim.cmd('edit ' .. vim.fn.fnameescape(file))
local buf = vim.api.nvim_get_current_buf()
vim.lsp.buf_attach_client(buf, client)
local ok = vim.wait(20000, function() return #vim.diagnostic.get(buf) > 0 end, 50)
for _, d in ipairs(vim.diagnostic.get(buf)) do
  print(string.format('%d: [%s] %s', d.lnum + 1, tostring(d.code), d.message))
end
local at = os.getenv('KORLS_HOVER')
if ok and at then
  local l, c = at:match('(%d+):(%d+)')
  local params = {
    textDocument = { uri = vim.uri_from_bufnr(buf) },
    position = { line = tonumber(l) - 1, character = tonumber(c) - 1 },
  }
  local res = vim.lsp.buf_request_sync(buf, 'textDocument/hover', params, 10000)
  for _, r in pairs(res or {}) do
    if r.result and r.result.contents then print('hover: ' .. r.result.contents.value:gsub('\n', ' | ')) end
  end
end
vim.lsp.stop_client(client)
vim.cmd(ok and 'qall!' or 'cquit!')
