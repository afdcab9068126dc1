#!/usr/bin/env bash
# End-to-end benchmark of the installer program (the "e2e" section of scripts/bench):
#   1. a 1 GiB signed installer installed end to end (manifest, download, signature
#      check, installer run, application start) against the same work done by the usual
#      tools one after the other: the download by the curl command-line tool, the file's
#      SHA-256 by openssl, and the same installer run alone under wine. Over several
#      rounds (KP_BENCH_ROUNDS, default 5) it prints each round's figures, their medians
#      and the ratio of the medians (goal: at most 1.05), with the program's download
#      phase and check phase taken from its log;
#   2. the program's peak resident memory with a 10 MiB and a 1 GiB installer (goal: the
#      same within 2 MiB).
# Builds what it needs under build/bench-e2e (RelWithDebInfo, loopback release hosts on
# KP_BENCH_PORT and the next port, default 31361: neither the wine road's nor the
# end-to-end suites' ports). A step that fails says which command, its exit code and its
# output.
set -Eeuo pipefail
# Every command that fails and ends the script (in a function or a subshell too) names
# itself here; the steps whose output is kept aside show it as well (see quiet).
trap 'status=$?; echo "bench e2e: line $LINENO${FUNCNAME:+ (in ${FUNCNAME[0]})}: \`$BASH_COMMAND\` failed with exit code $status" >&2; exit $status' ERR
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/bench-e2e"
port=${KP_BENCH_PORT:-31361}
rounds=${KP_BENCH_ROUNDS:-5}
jobs=$(nproc)

echo "== build ($build)"
mkdir -p "$build"

# Runs a command with its output kept aside; when it fails, shows the command, its exit
# code and that output, and fails with the same code.
quiet() {
  local out status=0
  out=$(mktemp "$build/step.XXXXXX")
  "$@" >"$out" 2>&1 || status=$?
  if ((status != 0)); then
    echo "bench e2e: \`$*\` failed with exit code $status; its output:" >&2
    cat "$out" >&2
  fi
  rm -f "$out"
  return "$status"
}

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
[ -d "$WINEPREFIX/drive_c/Program Files" ] || quiet wineboot -i
export SSL_CERT_FILE="$pki/ca-bundle.pem"

work=$(mktemp -d "$build/run.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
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
  quiet osslsigncode sign -certs "$pki/leaf.crt" -key "$pki/leaf.key" -h sha256 -in "$raw" -out "$2"
  rm -f "$raw"
}
echo "== make signed installers of 10 MiB and 1 GiB"
make_installer 10 "$work/installer-10m.exe"
make_installer 1024 "$work/installer-1g.exe"
printf 'path: installer.exe\nversion: 2.0.0\n' >"$work/latest.yml"

serve() {  # installer file
  if [ -n "$server_pid" ]; then
    kill "$server_pid"
    wait "$server_pid" 2>/dev/null || true
  fi
  "$build/tests/e2e/release_server" --port "$port" /latest.yml="$work/latest.yml" /installer.exe="$1" \
    >"$work/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 50); do
    grep -q listening "$work/server.out" && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "bench e2e: the release server on port $port did not start; its output:" >&2
  cat "$work/server.out" >&2
  return 1
}

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

# The start of process $1 in seconds since the epoch: /proc gives it in clock ticks
# since the system started, which /proc/uptime and the clock read together place.
process_start() {
  local ticks uptime at
  ticks=$(awk '{ sub(/^.*\) /, ""); print $20 }' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$ticks" ] || return 1
  at=$(now)
  read -r uptime _ </proc/uptime
  calc "$at - $uptime + $ticks / $clock_ticks"
}
clock_ticks=$(getconf CLK_TCK)

# Runs the program once; sets run_seconds, download_seconds (its log's "sending http
# request for installer" to "installer download complete"), check_seconds (from that
# line to the start of the installer, its first child process), peak_kib (VmHWM, file
# mappings included), peak_anon_kib (the largest RssAnon seen) and run_code.
run_program() {
  local log="$work/run.log" start end
  : >"$log"
  start=$(now)
  "$program" 2> >(while IFS= read -r line; do printf '%s %s\n' "$(now)" "$line"; done >"$log") &
  local pid=$! hwm=0 anon=0 value child="" installer_started=""
  # The program may end, and be reaped, between any two of these reads: a /proc file that
  # is gone reads as nothing, and the loop ends with the program.
  local sample
  while kill -0 "$pid" 2>/dev/null; do
    sample=$(awk '/^VmHWM:/ {h=$2} /^RssAnon:/ {r=$2} END {print h, r}' "/proc/$pid/status" 2>/dev/null || true)
    value= a=
    read -r value a <<<"$sample" || true
    [ -n "$value" ] && hwm=$value
    [ -n "$a" ] && [ "$a" -gt "$anon" ] && anon=$a
    if [ -z "$installer_started" ]; then
      # The installer: the child that runs an .exe (the log's reader is a child too).
      for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null || true); do
        if tr '\0' ' ' <"/proc/$child/cmdline" 2>/dev/null | grep -q '\.exe'; then
          installer_started=$(process_start "$child" || true)
          break
        fi
      done
    fi
    sleep 0.02
  done
  run_code=0
  wait "$pid" || run_code=$?
  end=$(now)
  sleep 0.2
  run_seconds=$(calc "$end - $start")
  local asked done_at
  asked=$(awk '/sending http request for installer/ {print $1; exit}' "$log")
  done_at=$(awk '/installer download complete/ {print $1; exit}' "$log")
  download_seconds=$( [ -n "$asked" ] && [ -n "$done_at" ] && calc "$done_at - $asked" || echo 0)
  check_seconds=$( [ -n "$done_at" ] && [ -n "$installer_started" ] && calc "$installer_started - $done_at" || echo 0)
  peak_kib=$hwm
  peak_anon_kib=$anon
}

# median <values...>
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.6f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# Seconds that the command takes (its output kept aside, shown if it fails).
timed() {
  local start
  start=$(now)
  quiet "$@"
  calc "$(now) - $start"
}

echo "== 1 GiB: installed end to end versus curl + openssl sha256 + the installer alone under wine ($rounds rounds)"
serve "$work/installer-1g.exe"
quiet curl -sS -f -o "$work/curl.exe" "http://127.0.0.1:$port/installer.exe"  # warm the page cache
rm -f "$work/curl.exe"
mkdir -p "$work/alone"
curls=() hashes=() alones=() sums=() runs=() downloads=() checks=()
printf '%-6s %8s %8s %10s %8s   %8s %9s %7s\n' round curl sha256 installer sum program download check
for round in $(seq "$rounds"); do
  # The program first, then the tools on its downloaded file's twin, each as it runs alone.
  run_program
  [ "$run_code" -eq 1 ] || { echo "the run ended with $run_code:"; cat "$work/run.log"; exit 1; }
  curl_seconds=$(timed curl -sS -f -o "$work/alone/installer.exe" "http://127.0.0.1:$port/installer.exe")
  hash_seconds=$(timed openssl dgst -sha256 "$work/alone/installer.exe")
  # As the program runs it: the quoted path and "/S", in the installer's folder.
  alone_seconds=$(cd "$work/alone" && timed wine "$work/alone/installer.exe" /S)
  rm -f "$work/alone/installer.exe"
  sum_seconds=$(calc "$curl_seconds + $hash_seconds + $alone_seconds")
  printf '%-6s %8.2f %8.2f %10.2f %8.2f   %8.2f %9.2f %7.2f\n' "$round" "$curl_seconds" "$hash_seconds" \
    "$alone_seconds" "$sum_seconds" "$run_seconds" "$download_seconds" "$check_seconds"
  curls+=("$curl_seconds") hashes+=("$hash_seconds") alones+=("$alone_seconds") sums+=("$sum_seconds")
  runs+=("$run_seconds") downloads+=("$download_seconds") checks+=("$check_seconds")
done
peak_1g=$peak_kib
anon_1g=$peak_anon_kib
m_sum=$(median "${sums[@]}")
m_run=$(median "${runs[@]}")
printf '%-6s %8.2f %8.2f %10.2f %8.2f   %8.2f %9.2f %7.2f\n' median "$(median "${curls[@]}")" \
  "$(median "${hashes[@]}")" "$(median "${alones[@]}")" "$m_sum" "$m_run" "$(median "${downloads[@]}")" \
  "$(median "${checks[@]}")"
printf 'program, whole run (median)            %8.2f s\n' "$m_run"
printf 'curl + sha256 + installer alone (median) %6.2f s\n' "$m_sum"
printf 'ratio of the medians                   %8.3f (goal <= 1.05)\n' "$(calc "$m_run / $m_sum")"
printf 'program download / curl (medians)      %8.3f\n' "$(calc "$(median "${downloads[@]}") / $(median "${curls[@]}")")"
printf 'program check / sha256 (medians)       %8.3f\n' "$(calc "$(median "${checks[@]}") / $(median "${hashes[@]}")")"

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
