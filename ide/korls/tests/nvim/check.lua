-- Run after the user's init.lua (the README's block) opened a source: checks
-- that a client named korls is attached to it, waits for its diagnostics and
-- prints them as "line: [code] message"; then a hover on KORLS_HOVER
-- ("line:column", from 1). Exits 0 when diagnostics arrived, 1 otherwise.
local buf = vim.api.nvim_get_current_buf()
-- A client shows among the buffer's once it has answered initialize.
local attached = vim.wait(10000, function()
  for _, c in pairs(vim.lsp.buf_get_clients(buf)) do
    if c.name == 'korls' then return true end
  end
  return false
end, 50)
if not attached then
  print(string.format('no korls client on %s (filetype "%s")', vim.api.nvim_buf_get_name(buf), vim.bo.filetype))
  vim.cmd('cquit!')
end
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
for _, c in pairs(vim.lsp.get_active_clients()) do c.stop() end
vim.cmd(ok and 'qall!' or 'cquit!')
