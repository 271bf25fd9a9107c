# Shared helpers of the scanner benchmarks; sourced, not run.
#
# Environment:
#   BUILD              the CMake build folder (default: ../build next to bench/)
#   KESTRILO           the program (default: $BUILD/src/app/kestrilo)
#   MAKE_BENCH_VOLUME  the volume generator (default: $BUILD/bench/make_bench_volume,
#                      else compiled here from make_bench_volume.cpp and the
#                      tests' image builder into $OUT)
#   OUT                where volumes and results go (default: $BUILD/bench-out)
#   RUNS               timed runs per measurement (default 10)

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=${BUILD:-$bench_dir/../build}
BUILD=$(cd "$BUILD" && pwd)
KESTRILO=${KESTRILO:-$BUILD/src/app/kestrilo}
OUT=${OUT:-$BUILD/bench-out}
RUNS=${RUNS:-10}
mkdir -p "$OUT"

die() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

[[ -x $KESTRILO ]] || die "no program at $KESTRILO (build it, or set KESTRILO)"
[[ -x /usr/bin/time ]] || die "/usr/bin/time is missing (Debian package: time)"

# The generator: given, built by CMake, or compiled here.
find_generator() {
    if [[ -n ${MAKE_BENCH_VOLUME:-} ]]; then
        echo "$MAKE_BENCH_VOLUME"
    elif [[ -x $BUILD/bench/make_bench_volume ]]; then
        echo "$BUILD/bench/make_bench_volume"
    else
        # The generator and the image builder it writes its records with; the
        # builder needs only the headers of src/ besides.
        local exe=$OUT/make_bench_volume root=$bench_dir/..
        local sources=("$bench_dir/make_bench_volume.cpp" "$root/tests/support/image_builder.cpp")
        local stale=0 file
        [[ -x $exe ]] || stale=1
        for file in "${sources[@]}" "$root/tests/support/image_builder.h"; do
            [[ $file -nt $exe ]] && stale=1
        done
        if ((stale)); then
            "${CXX:-c++}" -O2 -std=c++23 -I "$root/src" -I "$root/tests" -o "$exe" "${sources[@]}" ||
                die "cannot compile make_bench_volume.cpp"
        fi
        echo "$exe"
    fi
}

# make_volume NAME ARGS...: the volume $OUT/NAME.img, made once per argument list.
make_volume() {
    local name=$1
    shift
    local image=$OUT/$name.img
    local stamp=$OUT/$name.args
    if [[ ! -f $image || ! -f $stamp || $(cat "$stamp") != "$*" ]]; then
        "$(find_generator)" "$image" "$@" >&2 || die "cannot make $image"
        echo "$*" >"$stamp"
    fi
    echo "$image"
}

# hyperfine when it is there or can be installed; else a plain loop.
have_hyperfine() {
    command -v hyperfine >/dev/null 2>&1 && return 0
    if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null 2>&1; then
        apt-get install -y -qq hyperfine >/dev/null 2>&1 || true
    fi
    command -v hyperfine >/dev/null 2>&1
}

# seconds COMMAND: the mean wall time of the shell command, after warm-up runs.
seconds() {
    local command=$1
    if have_hyperfine; then
        local json=$OUT/.hyperfine.json
        hyperfine --style none --warmup 3 --runs "$RUNS" --export-json "$json" "$command" >/dev/null 2>&1 ||
            die "failed: $command"
        sed -n 's/^ *"mean": \([0-9.e-]*\),*$/\1/p' "$json" | head -1 | awk '{ printf "%.4f\n", $1 }'
    else
        bash -c "$command" >/dev/null 2>&1 || die "failed: $command"
        bash -c "$command" >/dev/null 2>&1
        local best=
        for ((i = 0; i < RUNS; i++)); do
            local start end
            start=$(date +%s%N)
            bash -c "$command" >/dev/null 2>&1
            end=$(date +%s%N)
            local t=$(((end - start) / 1000))
            [[ -z $best || $t -lt $best ]] && best=$t
        done
        awk -v us="$best" 'BEGIN { printf "%.4f\n", us / 1e6 }'
    fi
}

# peak_rss_mib COMMAND: the largest resident set of the command, in MiB.
peak_rss_mib() {
    /usr/bin/time -v bash -c "exec $1 >/dev/null" 2>&1 |
        awk -F: '/Maximum resident set size/ { printf "%.1f\n", $2 / 1024 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
