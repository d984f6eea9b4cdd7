#!/bin/sh
# Writes the pictures the browser check reads into FOLDER, fresh: the frame
# diagram at three lengths (a remote frame in one row, an injected standard
# frame with the receiver's flags after it, an extended frame of 8 bytes in
# four rows), and the scenario counters plot.
# Usage: pictures.sh CANDEV FOLDER
set -eu
candev=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
"$candev" frame 123#R --svg "$out/frame-remote.svg" >/dev/null
"$candev" frame 123#1122 --toggle CRC+STUFF --repeat 3 --id-mask 0x1 --dlc-mask 0x4 --crc-mask 0x4000 --window 80,20 \
  --svg "$out/frame-injection.svg" >/dev/null
"$candev" frame 12345678#1122334455667788 --crc-mask 0x1 --svg "$out/frame-extended.svg" >/dev/null
# The counters plot: a built-in scenario, and 32 nodes with long names (the
# legend's tallest and widest).
"$candev" scenario bus-off --svg "$out/scenario-bus-off.svg" >/dev/null 2>&1
nodes=""
for k in $(seq 10 41); do
  nodes="$nodes${nodes:+,}{\"name\": \"module-with-a-long-name-$k\", \"frames\": [{\"frame\": \"1$k#11\", \"period_ms\": 1}]}"
done
printf '{"name": "thirty-two nodes with long names here", "duration_ms": 3, "nodes": [%s]}' "$nodes" >"$out/32.json"
"$candev" scenario "$out/32.json" --svg "$out/scenario-32-nodes.svg" >/dev/null 2>&1
rm "$out/32.json"
# Each further picture is one more line, into "$out/NAME.svg".
