#!/usr/bin/env bash
# Runs the libFuzzer targets for a while, one after the other, and keeps what
# they find as regression inputs: every finding is minimised and copied into
# fuzz/corpus/<target>/finding-<kind>-<hash>, which `make check` replays.
#
# Settings, from the environment or as make variables
# (make fuzz-run FUZZ_SECONDS=300 FUZZ_TARGETS="fuzz_png fuzz_flic"):
#   FUZZ_SECONDS           seconds of fuzzing per target (600)
#   FUZZ_TARGETS           targets to run (every fuzz/fuzz_*.cpp)
#   FUZZ_BUILD             build folder of `make fuzz` (build-fuzz)
#   FUZZ_MINIMIZE_SECONDS  bound of one finding's minimisation (60)
#
# Each target fuzzes a scratch corpus in $FUZZ_BUILD/fuzz-run/<target>/,
# seeded from the committed one, so the committed corpus stays small and a
# later run starts from what an earlier one reached. Findings are reported,
# not failures: the script exits non-zero only when it could not build or
# could not run a target.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${FUZZ_SECONDS:-600}
# Absolute, as the list target changes the working directory while it runs.
build=$(realpath -m "${FUZZ_BUILD:-build-fuzz}")
minimize_seconds=${FUZZ_MINIMIZE_SECONDS:-60}
targets=${FUZZ_TARGETS:-$(for f in fuzz/fuzz_*.cpp; do basename "$f" .cpp; done)}
work=$build/fuzz-run

die() {
  echo "fuzz-run: $*" >&2
  exit 1
}

for n in "$seconds" "$minimize_seconds"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || die "FUZZ_SECONDS and FUZZ_MINIMIZE_SECONDS take a whole number of seconds, not '$n'"
done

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
fuzz_limits=(-timeout=5 -report_slow_units=3 -malloc_limit_mb=512 -rss_limit_mb=1024
  -max_len=1048576)
export ASAN_OPTIONS=quarantine_size_mb=64:detect_leaks=1:handle_abort=1:symbolize=1
# The targets are built with recoverable UBSan checks; a report must stop the
# run so that libFuzzer keeps the input.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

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

# Runs the target once on `file`; true when it fails, with its report in
# `log`.
fails_on() {
  local target=$1 file=$2 log=$3
  ! TMPDIR=$scratch "$build/$target" "${fuzz_limits[@]}" -runs=1 "$file" >"$log" 2>&1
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
  local target=$1 kind=$2 input=$3 out=$4 sig=$5
  cp "$input" "$out"
  rm -f "$out.min"
  # One step may take a third of the bound; `timeout` also ends the step
  # processes libFuzzer starts.
  local step=$((minimize_seconds / 3 > 10 ? minimize_seconds / 3 : 10))
  TMPDIR=$scratch timeout -k 5 "$minimize_seconds" "$build/$target" "${fuzz_limits[@]}" \
    -minimize_crash=1 -runs=100000 -max_total_time=$step -exact_artifact_path="$out.min" \
    "$input" >"$out.log" 2>&1 || true
  if [[ -s $out.min ]] && (($(stat -c %s "$out.min") < $(stat -c %s "$input"))) &&
    fails_on "$target" "$out.min" "$out.check" &&
    [[ $(signature "$kind" "$out.check") == "$sig" ]]; then
    mv "$out.min" "$out"
  fi
  rm -f "$out.min"
}

# Copies the findings of one target's run into its corpus folder, one for
# each distinct signature, and notes them in the findings list. Prints how
# many it noted.
keep_findings() {
  local target=$1 dir=$work/$1 f kind out sig key dest
  local -A seen=()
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
        if fails_on "$target" "$dir/artifacts/$f" "$out.report"; then
          sig=$(signature "$kind" "$out.report")
        else
          sig="$kind that did not happen again when replayed"
        fi
        ;;
      slow-unit)
        [[ $f == "$slowest" ]] || continue
        sig="slow unit (over 3 s)"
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
      minimise "$target" "$kind" "$dir/artifacts/$f" "$out" "$sig"
    fi
    dest=fuzz/corpus/$target/finding-$kind-$(sha1sum "$out" | cut -c1-10)
    [[ -e $dest ]] || cp "$out" "$dest"
    printf '%s  %s  %s bytes  %s\n' "$target" "$dest" "$(stat -c %s "$out")" "$sig" >>"$findings"
  done
  echo "${#seen[@]}"
}

mkdir -p "$work"
echo "fuzz-run: building the fuzz targets (log in $work/build.log)"
if ! make -s fuzz FUZZ_BUILD="$build" >"$work/build.log" 2>&1; then
  tail -n 20 "$work/build.log" >&2
  die "the fuzz build failed"
fi
for t in $targets; do
  [[ -x $build/$t ]] || die "no fuzz target $build/$t"
done

findings=$work/findings.txt
summary=$work/summary.txt
: >"$findings"
printf '%-16s %8s %12s %9s\n' target seconds executions findings >"$summary"
failed=()
for t in $targets; do
  dir=$work/$t
  scratch=$dir/tmp
  rm -rf "$dir/artifacts" "$dir/min" "$scratch"
  mkdir -p "$dir/corpus" "$dir/artifacts" "$scratch"
  # Seeds: the committed corpus, less the findings, which would only stop
  # the run again where it stopped before.
  for f in fuzz/corpus/"$t"/*; do
    [[ -f $f && $(basename "$f") != finding-* ]] && cp -n "$f" "$dir/corpus/"
  done
  args=("${fuzz_limits[@]}" -max_total_time="$seconds" -fork=1 -ignore_crashes=1
    -ignore_ooms=1 -ignore_timeouts=1 -artifact_prefix="$dir/artifacts/")
  write_dictionary "$t" "$dir/dict" && args+=(-dict="$dir/dict")
  echo "fuzz-run: $t for ${seconds} s (log in $dir/fuzz.log)"
  start=$SECONDS
  # In fork mode libFuzzer goes on after a finding; its exit status is the
  # last job's, so whether it ran at all is read from its progress lines.
  TMPDIR=$scratch "$build/$t" "${args[@]}" "$dir/corpus" >"$dir/fuzz.log" 2>&1 || true
  elapsed=$((SECONDS - start))
  execs=$(grep -oE '^#[0-9]+' "$dir/fuzz.log" | tail -n 1 | tr -d '#' || true)
  if [[ -z $execs ]]; then
    failed+=("$t")
    printf '%-16s %8s %12s %9s\n' "$t" "$elapsed" "-" "did not run" >>"$summary"
    continue
  fi
  found=$(keep_findings "$t")
  printf '%-16s %8s %12s %9s\n' "$t" "$elapsed" "$execs" "$found" >>"$summary"
  rm -rf "$scratch"
done

echo
cat "$summary"
if [[ -s $findings ]]; then
  echo
  echo "findings (copied into fuzz/corpus/<target>/; a new name is a new input):"
  cat "$findings"
fi
((${#failed[@]} == 0)) || die "could not run: ${failed[*]} (see $work/<target>/fuzz.log)"
