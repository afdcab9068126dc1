#!/usr/bin/env bash
# End-to-end benchmark of the installer program (the "e2e" section of scripts/bench):
#   1. a 1 GiB signed installer installed end to end (manifest, download, signature
#      check, installer run, application start) against the same download by the curl
#      command-line tool; prints both times, the ratio (goal: at most 1.05), and the
#      program's download phase alone;
#   2. the program's peak resident memory with a 10 MiB and a 1 GiB installer (goal: the
#      same within 2 MiB).
# Builds what it needs under build/bench-e2e (RelWithDebInfo, loopback release hosts).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/bench-e2e"
port=${KP_BENCH_PORT:-31341}
jobs=$(nproc)

echo "== build ($build)"
mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKP_PRODUCTION_HOST="127.0.0.1:$port" -DKP_STAGING_HOST="127.0.0.1:$((port + 1))" \
  -DKP_PUBLISHER="Kivrel Peskor Test Signer" \
  >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target KivrelPeskorSetup release_server kp_e2e_installer_plain_raw kp_fixture_pki \
  >"$build.build.log" 2>&1 || { tail -50 "$build.build.log"; exit 1; }
program="$build/KivrelPeskorSetup"
fixtures="$build/tests/fixtures"
pki="$fixtures/pki"

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX/drive_c/Program Files" ] || wineboot -i >/dev/null 2>&1
export SSL_CERT_FILE="$pki/ca-bundle.pem"

work=$(mktemp -d "$build/run.XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

# A signed installer of the given size: the plain test installer with zeros appended
# (covered by the signature like the rest of the file).
make_installer() {  # size-in-MiB output
  local raw="$work/raw-$1.exe"
  cp "$fixtures/kp_e2e_installer_plain_raw.exe" "$raw"
  local have
  have=$(stat -c %s "$raw")
  head -c $(($1 * 1048576 - have - 4096)) /dev/zero >>"$raw"
  osslsigncode sign -certs "$pki/leaf.crt" -key "$pki/leaf.key" -h sha256 -in "$raw" -out "$2" >/dev/null
  rm -f "$raw"
}
echo "== make signed installers of 10 MiB and 1 GiB"
make_installer 10 "$work/installer-10m.exe"
make_installer 1024 "$work/installer-1g.exe"
printf 'path: installer.exe\nversion: 2.0.0\n' >"$work/latest.yml"

serve() {  # installer file
  [ -n "$server_pid" ] && { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; }
  "$build/tests/e2e/release_server" --port "$port" /latest.yml="$work/latest.yml" /installer.exe="$1" \
    >"$work/server.out" &
  server_pid=$!
  for _ in $(seq 50); do grep -q listening "$work/server.out" 2>/dev/null && break; sleep 0.1; done
}

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

# Runs the program once; sets run_seconds, download_seconds, peak_kib (VmHWM, file
# mappings included), peak_anon_kib (the largest RssAnon seen) and run_code.
run_program() {
  local log="$work/run.log" start end
  : >"$log"
  start=$(now)
  "$program" 2> >(while IFS= read -r line; do printf '%s %s\n' "$(now)" "$line"; done >"$log") &
  local pid=$! hwm=0 anon=0 value
  while kill -0 "$pid" 2>/dev/null; do
    read -r value a < <(awk '/^VmHWM:/ {h=$2} /^RssAnon:/ {r=$2} END {print h, r}' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "${value:-}" ] && hwm=$value
    [ -n "${a:-}" ] && [ "$a" -gt "$anon" ] && anon=$a
    sleep 0.02
  done
  set +e
  wait "$pid"
  run_code=$?
  set -e
  end=$(now)
  sleep 0.2
  run_seconds=$(calc "$end - $start")
  local asked done_at
  asked=$(awk '/sending http request for installer/ {print $1; exit}' "$log")
  done_at=$(awk '/installer download complete/ {print $1; exit}' "$log")
  download_seconds=$( [ -n "$asked" ] && [ -n "$done_at" ] && calc "$done_at - $asked" || echo 0)
  peak_kib=$hwm
  peak_anon_kib=$anon
}

echo "== 1 GiB: installed end to end versus curl"
serve "$work/installer-1g.exe"
curl -s -o "$work/curl.exe" "http://127.0.0.1:$port/installer.exe"  # warm the page cache
start=$(now)
curl -s -o "$work/curl.exe" "http://127.0.0.1:$port/installer.exe"
curl_seconds=$(calc "$(now) - $start")
rm -f "$work/curl.exe"
run_program
[ "$run_code" -eq 1 ] || { echo "the run ended with $run_code:"; cat "$work/run.log"; exit 1; }
peak_1g=$peak_kib
anon_1g=$peak_anon_kib
printf 'curl download        %8.2f s\n' "$curl_seconds"
printf 'program, whole run   %8.2f s   ratio %.3f (goal <= 1.05)\n' "$run_seconds" "$(calc "$run_seconds / $curl_seconds")"
printf 'program, download    %8.2f s   ratio %.3f\n' "$download_seconds" "$(calc "$download_seconds / $curl_seconds")"

echo "== peak resident memory"
serve "$work/installer-10m.exe"
run_program
[ "$run_code" -eq 1 ] || { echo "the run ended with $run_code:"; cat "$work/run.log"; exit 1; }
peak_10m=$peak_kib
anon_10m=$peak_anon_kib
printf '                  peak (VmHWM)   anonymous (RssAnon)\n'
printf '10 MiB installer  %8d KiB   %8d KiB\n1 GiB installer   %8d KiB   %8d KiB\n' \
  "$peak_10m" "$anon_10m" "$peak_1g" "$anon_1g"
printf 'difference        %8d KiB   %8d KiB (goal: within 2048)\n' "$((peak_1g - peak_10m))" "$((anon_1g - anon_10m))"
