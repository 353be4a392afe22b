#!/usr/bin/env bash
# Takes docs/screenshot-korls-neovim.png: Neovim in an xterm under Xvfb on a
# copy of the demo project with an error put in, a diagnostic shown and a
# hover open. Needs Xvfb, xterm, nvim and ImageMagick's import.
#   ide/korls/tests/nvim/screenshot.sh [BUILD_BIN_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
bin=${1:-$root/build/bin}
work=$(mktemp -d)
cp -r "$root/sample/Projects/demo" "$work/"
sed -i 's/ld      r4, #0 /ldx     r4, #0 /' "$work/demo/main.src"
cat > "$work/init.lua" <<LUA
vim.opt.number = true
vim.filetype.add({ extension = { src = 'asm', inc = 'asm' } })
local client = vim.lsp.start_client({ name = 'korls', cmd = { '$bin/korls' }, root_dir = vim.fn.getcwd() })
vim.api.nvim_create_autocmd('BufEnter', { callback = function(a) vim.lsp.buf_attach_client(a.buf, client) end })
vim.defer_fn(function()
  vim.api.nvim_win_set_cursor(0, { 14, 22 })
  vim.lsp.buf.hover()
end, 2500)
LUA
display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1000x560x24 >/dev/null 2>&1 &
xvfb=$!
sleep 1
(cd "$work/demo" && DISPLAY=$display xterm -geometry 110x30+0+0 -fa 'DejaVu Sans Mono' -fs 11 -bg white -fg black \
   -e nvim -u "$work/init.lua" -i NONE -n main.src >/dev/null 2>&1) &
term=$!
sleep 6
DISPLAY=$display import -window root "$root/docs/screenshot-korls-neovim.png"
kill "$term" "$xvfb" 2>/dev/null || true
rm -rf "$work"
echo "docs/screenshot-korls-neovim.png"
