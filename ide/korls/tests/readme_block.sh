#!/usr/bin/env bash
# Prints the first fenced block of language LANG that follows the heading
# HEADING in a README, as the user would copy it:
#   readme_block.sh README.md '### Neovim' lua
# Fails, saying so, when there is no such heading or block.
set -u
readme=$1 heading=$2 lang=$3
awk -v heading="$heading" -v fence="\`\`\`$lang" '
  $0 == heading { seen = 1; next }
  seen && !inside && $0 == fence { inside = 1; next }
  inside && $0 == "```" { found = 1; exit }
  inside { print }
  END { exit found ? 0 : 1 }
' "$readme" || { echo "readme_block: no \`\`\`$lang block after \"$heading\" in $readme" >&2; exit 1; }
