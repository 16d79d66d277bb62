#!/usr/bin/env bash
# Runs the libFuzzer targets for a while, several side by side, and keeps
# what they find as regression inputs: every finding is minimised and, when
# it replays within a second, copied into fuzz/corpus/<target>/finding-<kind>-<hash>,
# which `make check` replays.
#
# Settings, from the environment or as make variables
# (make fuzz-run FUZZ_SECONDS=300 FUZZ_JOBS=6 FUZZ_TARGETS="fuzz_png fuzz_flic"):
#   FUZZ_SECONDS           seconds of fuzzing per target (600)
#   FUZZ_JOBS              fuzzing processes at a time (the number of cores)
#   FUZZ_TARGETS           targets to run (every fuzz/fuzz_*.cpp)
#   FUZZ_BUILD             build folder of `make fuzz` (build-fuzz)
#   FUZZ_MINIMIZE_SECONDS  bound of one finding's minimisation (60)
#
# With more jobs than targets, each target gets several fuzzing processes;
# with fewer, targets wait for a free job. Each target of each run works in a
# scratch folder of its own, $FUZZ_BUILD/fuzz-run/runs/<run>/<target>/, with
# its log, its artifacts and the reproducers the summary names. Its corpus,
# $FUZZ_BUILD/fuzz-run/corpus/<target>/, is seeded from the committed one
# and kept between runs, so the committed corpus stays small and a later run
# starts from what an earlier one reached; runs at the same time share it,
# as libFuzzer only adds files named by their contents. Findings are
# reported, not failures: the script exits non-zero only when it could not
# build or could not run a target.
#
# A target may change its limits (below) with lines in its source of the
# form `// fuzz-run: -timeout=20`, saying why beside them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${FUZZ_SECONDS:-600}
jobs=${FUZZ_JOBS:-$(nproc)}
# Absolute, as the list target changes the working directory while it runs.
build=$(realpath -m "${FUZZ_BUILD:-build-fuzz}")
minimize_seconds=${FUZZ_MINIMIZE_SECONDS:-60}
read -ra targets <<<"${FUZZ_TARGETS:-$(for f in fuzz/fuzz_*.cpp; do basename "$f" .cpp; done | tr '\n' ' ')}"
# A finding is committed only when one run of it takes at most this long in
# the fuzz build, whose instrumented code is the slowest the corpus replays
# in; it is reported either way.
max_replay_ms=1000

die() {
  echo "fuzz-run: $*" >&2
  exit 1
}

for n in "$seconds" "$minimize_seconds" "$jobs"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] ||
    die "FUZZ_SECONDS, FUZZ_JOBS and FUZZ_MINIMIZE_SECONDS take a whole number, not '$n'"
done
((${#targets[@]} > 0)) || die "no targets"

# What counts as a finding besides a crash or a sanitizer report.
#
# Time: an input under 1 MiB may cost a reader 1 s of work. The sanitizers
# and the coverage counters make the code a few times slower, so an input
# still running after 5 s is a timeout, and one past 3 s is kept as a slow
# unit.
#
# Memory: an input under 1 MiB may make a reader allocate its declared
# picture plus 64 MiB. The targets decode pictures of at most 2048 x 2048
# (16 MiB at 32 bits) and flic frame buffers of at most 16 MiB, so no single
# allocation of ordinary work nears 512 MiB, while a forged 1 GB one passes
# it. For the whole process, AddressSanitizer's quarantine of freed blocks is
# cut to 64 MiB; with it, the shadow memory and libFuzzer's own corpus an
# ordinary run stays at a few hundred MiB, so 1 GiB still leaves room for
# that and stops a reader that piles up a gigabyte in small pieces.
default_limits=(-timeout=5 -report_slow_units=3 -malloc_limit_mb=512 -rss_limit_mb=1024
  -max_len=1048576)
export ASAN_OPTIONS=quarantine_size_mb=64:detect_leaks=1:handle_abort=1:symbolize=1
# The targets are built with recoverable UBSan checks; a report must stop the
# run so that libFuzzer keeps the input.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# The limits of one target: the defaults, then its own, which libFuzzer
# takes over the earlier values.
target_limits() {
  local target=$1 flag
  printf '%s\n' "${default_limits[@]}"
  # shellcheck disable=SC2013 # flags are words
  for flag in $(sed -n 's|^// fuzz-run: ||p' "fuzz/$target.cpp"); do
    [[ $flag =~ ^-(timeout|report_slow_units|malloc_limit_mb|rss_limit_mb|max_len)=[1-9][0-9]*$ ]] ||
      die "fuzz/$target.cpp: '$flag' is not a limit fuzz-run takes"
    echo "$flag"
  done
}

# Tokens the mutator would take long to guess, for the formats that have them.
write_dictionary() {
  local target=$1 file=$2
  case $target in
    fuzz_png | fuzz_gfile_get)
      printf '%s\n' '"\x89PNG\x0d\x0a\x1a\x0a"' '"IHDR"' '"PLTE"' '"tRNS"' '"IDAT"' \
        '"IEND"' '"gAMA"' '"sBIT"' '"bKGD"' >"$file"
      ;;
    fuzz_gif)
      printf '%s\n' '"GIF87a"' '"GIF89a"' '"\x21\xf9\x04"' '"\x21\xff\x0b"' '"\x2c"' \
        '"\x3b"' >"$file"
      ;;
    fuzz_list)
      printf '%s\n' '"/L"' '"/S"' '"/E"' '"/l-"' '"?"' '"??"' '"*"' '"#"' '"a.bmp"' \
        '"s??.bmp"' '"input.lst"' '"\x0d\x0a"' >"$file"
      ;;
    fuzz_profile)
      printf '%s\n' '"[QOV Video Tools]"' '"JPEGLevel="' '"[Quintor]"' '"Debug="' '"0x"' \
        '"\xef\xbb\xbf"' '"\x0d\x0a"' '"="' '"-"' >"$file"
      ;;
    fuzz_pe_resources)
      # DOS and PE signatures, the two optional-header magics, the resource
      # section name, the string-table type and an offset as UTF-16 digits.
      printf '%s\n' '"MZ"' '"PE\x00\x00"' '"\x0b\x01"' '"\x0b\x02"' '".rsrc\x00\x00\x00"' \
        '"\x06\x00\x00\x00"' '"\x00\x00\x00\x80"' '":\x001\x002\x00"' >"$file"
      ;;
    fuzz_quintor)
      printf '%s\n' '"QNT2"' '"QNT4"' '"\x00\x10\x00\x00"' '"\xff\xff\xff\xff"' >"$file"
      ;;
    fuzz_zelk)
      printf '%s\n' '"ZLKf"' '"ZLKg"' '"ZLKh"' '"ZLKi"' '"\x00\x00\x00\x80"' '"\x00\x00\x00\x10"' \
        '"\xff\xff\xff\xff"' >"$file"
      ;;
    *) return 1 ;;
  esac
}

# The functions below run inside one target's job, with `target`, `dir`
# (its scratch folder), `scratch` (its TMPDIR) and `limits` set.

# Runs the target once on `file`; true when it fails, with its report in
# `log` and the run's wall time in milliseconds in `$log.ms`.
fails_on() {
  local file=$1 log=$2 start rc=0
  start=$(date +%s%N)
  TMPDIR=$scratch "$build/$target" "${limits[@]}" -runs=1 "$file" >"$log" 2>&1 || rc=$?
  echo $((($(date +%s%N) - start) / 1000000)) >"$log.ms"
  ((rc != 0))
}

# One line naming the fault: the sanitizer's verdict and the innermost frame
# in our sources. Timeouts name the function only, as the line they stop on
# varies from input to input.
signature() {
  local kind=$1 log=$2 what frame
  what=$(grep -m1 -oE 'ERROR: [A-Za-z]+: [a-z-]+( memory leaks| \([a-z]+\([0-9]+\)\))?|runtime error: [^,]{0,60}' "$log" ||
    true)
  # Paths in the fuzz build read $root/build-fuzz/../src/...
  frame=$(grep -m1 -E "^ +#[0-9]+ 0x[0-9a-f]+ in .* $root/([^ ]*/\.\./)?src/" "$log" |
    sed -E "s|^ +#[0-9]+ 0x[0-9a-f]+ in ||; s|$root/([^ ]*/\.\./)?src/|src/|" || true)
  frame=${frame//(anonymous namespace)/anon}
  if [[ -z $frame ]]; then
    frame="no frame in src/"
  elif [[ $kind == timeout ]]; then
    frame=${frame%%(*}
  else
    frame="${frame%%(*} ${frame##* }"
  fi
  echo "${what:-$kind}; $frame"
}

# Writes to `out` the smallest input that libFuzzer finds within the time
# bound and that still fails with signature `sig`, or else the input itself.
minimise() {
  local kind=$1 input=$2 out=$3 sig=$4
  cp "$input" "$out"
  rm -f "$out.min"
  # One step may take a third of the bound; `timeout` also ends the step
  # processes libFuzzer starts.
  local step=$((minimize_seconds / 3 > 10 ? minimize_seconds / 3 : 10))
  TMPDIR=$scratch timeout -k 5 "$minimize_seconds" "$build/$target" "${limits[@]}" \
    -minimize_crash=1 -runs=100000 -max_total_time=$step -exact_artifact_path="$out.min" \
    "$input" >"$out.log" 2>&1 || true
  if [[ -s $out.min ]] && (($(stat -c %s "$out.min") < $(stat -c %s "$input"))) &&
    fails_on "$out.min" "$out.check" &&
    [[ $(signature "$kind" "$out.check") == "$sig" ]]; then
    mv "$out.min" "$out"
  fi
  rm -f "$out.min"
}

# Copies the findings of the target's run into its corpus folder, one for
# each distinct signature, and notes them in $dir/findings.txt. Prints how
# many it noted.
keep_findings() {
  local f kind out sig key dest ms note flag slow_seconds
  local -A seen=()
  for flag in "${limits[@]}"; do
    [[ $flag == -report_slow_units=* ]] && slow_seconds=${flag#*=}
  done
  # libFuzzer names its artifacts <kind>-<sha1>, so ls lists them safely, in
  # time order. It writes a slow unit each time it meets a slower input than
  # before, so the latest is the slowest; a slow input does not fail, so it
  # is kept as it is.
  local slowest
  # shellcheck disable=SC2010
  slowest=$(ls -t "$dir/artifacts" | grep -m1 '^slow-unit-' || true)
  mkdir -p "$dir/min"
  # shellcheck disable=SC2045
  for f in $(ls -tr "$dir/artifacts"); do
    kind=${f%-*}
    out=$dir/min/$f
    case $kind in
      crash | leak | timeout | oom)
        if fails_on "$dir/artifacts/$f" "$out.report"; then
          sig=$(signature "$kind" "$out.report")
        else
          sig="$kind that did not happen again when replayed"
        fi
        ;;
      slow-unit)
        [[ $f == "$slowest" ]] || continue
        sig="slow unit (over $slow_seconds s)"
        ;;
      *) continue ;;
    esac
    # One allocation site is one finding, whatever size each input asks for.
    key=$(sed -E 's/malloc\([0-9]+\)/malloc/' <<<"$sig")
    [[ -z ${seen[$key]:-} ]] || continue
    seen[$key]=1
    if [[ $sig == "$kind that did not"* || $kind == slow-unit ]]; then
      cp "$dir/artifacts/$f" "$out"
    else
      minimise "$kind" "$dir/artifacts/$f" "$out" "$sig"
    fi
    fails_on "$out" "$out.replay" || true
    ms=$(<"$out.replay.ms")
    dest=fuzz/corpus/$target/finding-$kind-$(sha1sum "$out" | cut -c1-10)
    if ((ms > max_replay_ms)); then
      note="not copied: one replay takes $ms ms"
      dest=$out
    elif [[ -e $dest ]]; then
      note="in the corpus already"
    else
      # Another run may copy the same input at the same time: it is the
      # same file, and mv -n keeps whichever lands first.
      cp "$out" "$dest.$BASHPID.tmp" && mv -n "$dest.$BASHPID.tmp" "$dest"
      rm -f "$dest.$BASHPID.tmp"
      note="copied, $ms ms"
    fi
    printf '%s  %s  %s bytes  %s  (%s)\n' "$target" "$dest" "$(stat -c %s "$out")" "$sig" "$note" \
      >>"$dir/findings.txt"
  done
  echo "${#seen[@]}"
}

# One target's whole turn: fuzz with `forks` processes, then keep its
# findings and write its summary row into $dir/row.txt.
run_target() {
  local forks=$1 corpus=$work/corpus/$target f args start elapsed execs found rate
  mkdir -p "$corpus" "$dir/artifacts" "$scratch"
  : >"$dir/findings.txt"
  # Seeds: the committed corpus, less the findings, which would only stop
  # the run again where it stopped before.
  for f in fuzz/corpus/"$target"/*; do
    if [[ -f $f && $(basename "$f") != finding-* ]]; then cp -n "$f" "$corpus/" || true; fi
  done
  args=("${limits[@]}" -max_total_time="$seconds" -fork="$forks" -ignore_crashes=1
    -ignore_ooms=1 -ignore_timeouts=1 -artifact_prefix="$dir/artifacts/")
  write_dictionary "$target" "$dir/dict" && args+=(-dict="$dir/dict")
  start=$SECONDS
  # In fork mode libFuzzer goes on after a finding; its exit status is the
  # last job's, so whether it ran at all is read from its progress lines.
  TMPDIR=$scratch "$build/$target" "${args[@]}" "$corpus" >"$dir/fuzz.log" 2>&1 || true
  elapsed=$((SECONDS - start))
  execs=$(grep -oE '^#[0-9]+' "$dir/fuzz.log" | tail -n 1 | tr -d '#' || true)
  if [[ -z $execs ]]; then
    printf '%-20s %5s %7s %12s %8s  %s\n' "$target" "$forks" "$elapsed" - - "did not run" \
      >"$dir/row.txt"
    return
  fi
  found=$(keep_findings)
  rate=$((execs / (elapsed > 0 ? elapsed : 1)))
  printf '%-20s %5s %7s %12s %8s %9s\n' "$target" "$forks" "$elapsed" "$execs" "$rate" "$found" \
    >"$dir/row.txt"
  rm -rf "$scratch"
}

work=$build/fuzz-run
mkdir -p "$work/runs"
run=$(mktemp -d "$work/runs/$(date +%Y%m%d-%H%M%S)-XXXX")
echo "fuzz-run: building the fuzz targets (log in $run/build.log)"
if ! make -s fuzz FUZZ_BUILD="$build" JOBS="$jobs" >"$run/build.log" 2>&1; then
  tail -n 20 "$run/build.log" >&2
  die "the fuzz build failed"
fi
for t in "${targets[@]}"; do
  [[ -x $build/$t && -f fuzz/$t.cpp ]] || die "no fuzz target $t"
  target_limits "$t" >/dev/null
done

# Jobs left over when every target has one go to the targets as extra fuzzing
# processes; otherwise each target has one and waits its turn.
forks=$((jobs / ${#targets[@]} > 1 ? jobs / ${#targets[@]} : 1))
at_once=$((jobs / forks))
echo "fuzz-run: ${#targets[@]} targets for $seconds s each, $at_once at a time," \
  "$forks fuzzing process(es) each (run folder $run)"

# Each job runs in a process group of its own, so that an interrupted run
# ends the fuzzers it started, and only those.
set -m
pids=()
stop() {
  trap - INT TERM
  local p signal
  # libFuzzer's fork mode may start a job while it is being stopped: the
  # second round ends what the first one missed in the same groups.
  for signal in TERM KILL; do
    for p in "${pids[@]}"; do kill -"$signal" -- "-$p" 2>/dev/null || true; done
    sleep 1
  done
  wait 2>/dev/null || true
  die "interrupted; the run folder $run holds what was found"
}
trap stop INT TERM

for t in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= at_once)); do wait -n || true; done
  echo "fuzz-run: $t started (log in $run/$t/fuzz.log)"
  (
    target=$t
    dir=$run/$t
    scratch=$dir/tmp
    mapfile -t limits < <(target_limits "$t")
    run_target "$forks"
  ) &
  pids+=($!)
done
wait || true
set +m
trap - INT TERM

summary=$run/summary.txt
{
  printf '%-20s %5s %7s %12s %8s %9s\n' target procs seconds executions exec/s findings
  for t in "${targets[@]}"; do
    cat "$run/$t/row.txt" 2>/dev/null || printf '%-20s  %s\n' "$t" "ended without a summary"
  done
  if cat "$run"/*/findings.txt 2>/dev/null | grep -q .; then
    echo
    echo "findings (a path in fuzz/corpus is a new or known regression input; others are reproducers):"
    for t in "${targets[@]}"; do cat "$run/$t/findings.txt" 2>/dev/null || true; done
  fi
} >"$summary"
echo
cat "$summary"
failed=()
for t in "${targets[@]}"; do
  grep -qs 'did not run' "$run/$t/row.txt" && failed+=("$t")
  [[ -s $run/$t/row.txt ]] || failed+=("$t")
done
((${#failed[@]} == 0)) || die "could not run: ${failed[*]} (see $run/<target>/fuzz.log)"
