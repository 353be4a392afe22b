#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh), installs it, uses it as a
# user would (the demo copied on first use, built with korasm, debugged with a
# korrun script on the simulated emulator, the IDE started under Xvfb), then
# purges it and checks that none of its files remain. The VS Code extension it
# ships is packaged first, from a fresh clone of the current commit. Installs
# and purges the package "tarvik" only; needs root or sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
fail() { echo "package_test: $*" >&2; exit 1; }

work=$(mktemp -d)
purged=1
cleanup() {
  [ -z "$purged" ] && $SUDO apt-get purge -y -qq tarvik >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The VS Code extension from a fresh clone of this commit, with the one command
# its README gives; the package ships that .vsix.
echo "== the VS Code extension from a fresh clone: npm run package"
git clone -q --no-checkout "$(pwd)" "$work/clone" && git -C "$work/clone" checkout -q "$(git rev-parse HEAD)" ||
  fail "cannot clone $(pwd)"
[ -z "$(git status --porcelain -- editors/vscode)" ] ||
  echo "package_test: note: editors/vscode has uncommitted changes; the clone has the last commit"
(cd "$work/clone/editors/vscode" && npm run package) || fail "npm run package failed in a fresh clone"
vsix=$work/clone/editors/vscode/kor-debug.vsix
[ -f "$vsix" ] || fail "npm run package made no kor-debug.vsix"
unzip -Z1 "$vsix" | sort > "$work/vsix-files"
for f in extension/package.json extension/dist/extension.js extension/LICENSE.txt \
         extension/dist/THIRD-PARTY-LICENSES.txt extension/syntaxes/kor-asm.tmLanguage.json; do
  grep -qxF "$f" "$work/vsix-files" || fail "the .vsix has no $f"
done
js=$(grep -c '\.js$' "$work/vsix-files" || true)
[ "$js" -eq 1 ] || fail "the .vsix holds $js JavaScript files, not the one bundle: $(grep '\.js$' "$work/vsix-files")"
if grep -q '^extension/node_modules/' "$work/vsix-files"; then fail "the .vsix holds node_modules"; fi
# Every bundled package: its licence in the .vsix and its stanza in the copyright file.
unzip -p "$vsix" extension/dist/THIRD-PARTY-LICENSES.txt > "$work/third-party"
bundled=$(sed -n 's/^---- \([^ ]*\) \([^ ]*\) (.*)$/\1 \2/p' "$work/third-party")
grep -q '^vscode-languageclient ' <<<"$bundled" || fail "the .vsix carries no licence of vscode-languageclient"
while read -r name version; do
  grep -qxF "Files: editors/vscode/node_modules/$name/*" packaging/copyright &&
    grep -qF "Comment: $name $version," packaging/copyright ||
    fail "$name $version is bundled in the .vsix but packaging/copyright has no stanza for it"
done <<<"$bundled"

# Echoed through a pipe: tee reopening /dev/stderr would truncate a log file it points to.
deb=$(KOR_VSIX=$vsix scripts/package.sh "$@" | tee >(cat >&2) | tail -n 1)
[ -f "$deb" ] || fail "scripts/package.sh made no package ($deb)"
dpkg -c "$deb" > "$work/deb-files"
grep -q ' \./usr/share/tarvik/kor-debug\.vsix$' "$work/deb-files" || fail "the package does not hold /usr/share/tarvik/kor-debug.vsix"
echo "== installing $deb"
purged=""
$SUDO apt-get install -y -qq "$deb" >/dev/null
cmp -s /usr/share/tarvik/kor-debug.vsix "$vsix" || fail "the installed .vsix is not the one built from the clone"
dpkg -L tarvik | sort > "$work/files"
root=/usr/lib/tarvik

# A user of the installed package: own home, nothing pointing into the source tree.
unset TARVIK_ROOT
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
export PATH=/usr/bin:/bin
mkdir -p "$HOME"
for p in Tarvik korasm kasm88 kasm86 kasm57 kasm56 klink88 klink86 klink57 klink56 romcast ko2ka korsim korrun; do
  [ "$(command -v "$p")" = "/usr/bin/$p" ] || fail "$p is not on PATH in /usr/bin"
  [ -x "$root/bin/$p" ] || fail "$root/bin/$p is missing"
done

echo "== korrun --demo before the demo is built: copies it, says how to build it"
if out=$(korrun --demo --to loop 2>&1); then fail "korrun ran an unbuilt demo: $out"; fi
grep -q "korasm -88 -M -o demo main.src util.src" <<<"$out" || fail "unexpected: $out"
demo=$XDG_DATA_HOME/tarvik/Projects/demo
[ -f "$demo/demo.pjt" ] || fail "the demo was not copied to $demo"

echo "== korasm on the user's copy"
(cd "$demo" && korasm -88 -M -o demo main.src util.src >/dev/null) || fail "korasm failed"
[ -s "$demo/demo.hex" ] || fail "korasm made no demo.hex"

echo "== korrun --script on SIM"
cat > "$work/demo.script" <<'END'
break main.src:13
go
over
where
print pattern
END
out=$(cd "$demo" && korrun --demo --script "$work/demo.script" 2>&1) || fail "korrun failed: $out"
echo "$out"
grep -q '^stop: 0024 main.src:13: ' <<<"$out" || fail "korrun did not stop at the break point"
grep -q '^at: main.src:14: ' <<<"$out" || fail "Step Over did not end on line 14"

if command -v xvfb-run >/dev/null 2>&1; then
  echo "== Tarvik under Xvfb: starts, and copies the demo for a new user"
  XDG_DATA_HOME=$work/data2 XDG_RUNTIME_DIR=$work xvfb-run -a -s "-screen 0 1280x800x24" \
    Tarvik --exit-when-shown || fail "Tarvik did not start"
  [ -f "$work/data2/tarvik/Projects/demo/demo.pjt" ] || fail "Tarvik did not copy the demo"
else
  echo "== xvfb-run not installed: Tarvik's start is not checked"
fi

# Nothing was written into the installed tree.
extra=$(comm -13 "$work/files" <(find "$root" | sort))
[ -z "$extra" ] || fail "files written into $root: $extra"

echo "== purging"
$SUDO apt-get purge -y -qq tarvik >/dev/null
purged=1
left=()
while IFS= read -r f; do
  [ -e "$f" ] || [ -L "$f" ] || continue
  # Directories other packages share (/usr/bin, ...) stay; ours must go.
  if [ -d "$f" ] && [ ! -L "$f" ] && dpkg -S "$f" >/dev/null 2>&1; then continue; fi
  left+=("$f")
done < "$work/files"
[ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"
echo "package_test: ok"
