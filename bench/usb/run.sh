#!/bin/sh
# Runs the USB benchmark, also over korsim --usb's socket bus. BUILD: the build folder.
set -e
BUILD=${BUILD:-build}
SOCK=$(mktemp -u /tmp/usb_bench.XXXXXX.sock)
"$BUILD/bin/korsim" --usb --socket "$SOCK" > /dev/null &
KORSIM=$!
trap 'kill $KORSIM 2>/dev/null' EXIT
for i in 1 2 3 4 5 6 7 8 9 10; do [ -S "$SOCK" ] && break; sleep 0.1; done
TARVIK_USB_SIM=$SOCK "$BUILD/bin/usb_bench" "$@"
