#!/usr/bin/env bash
# Peak memory of the installer program for hostile manifest bodies: each shape of
# bench/manifest_shapes.py, SIZE bytes long, served as the manifest by the release
# server; the real program (the end-to-end test copy, whose production host is a
# loopback port) runs headless against it, and /usr/bin/time gives its peak resident
# memory. Prints one line per shape: peak MB, exit code, seconds, the last log line.
#   bench/manifest_memory.sh [BUILD_DIR [SIZE]]   (default build/release, 32768: the limit)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
size=${2:-32768}
program="$build/tests/e2e/KivrelPeskorSetupE2E"
server="$build/tests/e2e/release_server"
port=$(sed -n 's/^KP_E2E_PRODUCTION_PORT:STRING=//p' "$build/CMakeCache.txt")
[ -x "$program" ] && [ -x "$server" ] && [ -n "$port" ] || { echo "build $build first" >&2; exit 1; }

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/tmp" "$work/run"
chmod 700 "$work/run"
python3 "$root/bench/manifest_shapes.py" "$size" "$work/shapes"

printf '%-45s %8s %8s %5s %7s  %s\n' shape bytes "peak MB" exit seconds "last log line"
for body in "$work"/shapes/*.yml; do
  name=$(cat "${body%.yml}.name")
  "$server" --port "$port" /latest.yml="$body" >"$work/server.out" &
  server_pid=$!
  for _ in $(seq 50); do grep -q listening "$work/server.out" 2>/dev/null && break; sleep 0.1; done
  start=$(date +%s.%N)
  code=0
  env -u DISPLAY TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/run" \
    /usr/bin/time -f '%M' -o "$work/time.out" "$program" 2>"$work/stderr" || code=$?
  seconds=$(awk "BEGIN { printf \"%.2f\", $(date +%s.%N) - $start }")
  peak=$(tail -1 "$work/time.out" | awk '{ printf "%.1f", $1 / 1024 }')
  last=$({ grep 'Kivrel Peskor Installer \[' "$work/stderr" || true; } | { grep -v '\] finished$' || true; } |
         tail -1 | sed 's/^Kivrel Peskor Installer //' | cut -c1-70)
  printf '%-45s %8s %8s %5s %7s  %s\n' "$name" "$(stat -c %s "$body")" "$peak" "$code" "$seconds" "$last"
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
done
