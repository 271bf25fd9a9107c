#!/usr/bin/env bash
# Holds the Windows build against the Linux build, under wine:
#
#   scripts/windows-check.sh BUILD_LINUX BUILD_WINDOWS
#
# BUILD_LINUX holds src/app/kestrilo (and, for the images, test-images/ and
# tools/make_test_image); BUILD_WINDOWS holds src/app/kestrilo.exe and the
# Windows test program tests/test_windows.exe. The checks, one line each:
#   - the executable's resources: its icon is icons/32x32.png byte for byte,
#     its manifest is src/app/resources/kestrilo.manifest, its version record
#     names the company, the product and the version; it imports only DLLs
#     that the system has;
#   - --diagnose and --dump-image (quick and deep, with filters, sorts and
#     limits) on the sample image, on every other image under
#     BUILD_LINUX/test-images, and on copies of the sample damaged here (boot
#     sector spoiled, records spoiled, $MFT moved past the end, the image cut
#     short) and a path that does not exist: the same exit status, the same
#     standard output byte for byte once the JSON `volume` fields are given the
#     Linux path, and the same standard error (with the path put back) except
#     where it carries the system's own text;
#   - a raw volume path: drive E: is linked in the prefix's dosdevices to the
#     sample image (wine opens "\\.\E:" as the device "e::"), and the scans of
#     "\\.\E:" must say what the scans of the image path say;
#   - the volume list, through the command layer in tests/test_windows.exe,
#     with drive F: linked to a folder whose wine label is "Kestrilo 卷" (the
#     label that test expects of the drive named in KESTRILO_LABELLED_DRIVE);
#   - without a mode the program exits with status 101 and says why.
#
# The wine prefix is $WINEPREFIX when set (made there by scripts/wine-prefix.sh
# when missing), else one in the work folder; the drive links are removed
# again at the end. The sources are hashed before and after: no run may change
# them. Exit status 0 when every check passes; 1 after the diffs otherwise.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[[ $# -eq 2 ]] || { echo "usage: $0 BUILD_LINUX BUILD_WINDOWS" >&2; exit 2; }
linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
linux=$linux_build/src/app/kestrilo
exe=$windows_build/src/app/kestrilo.exe
volume_test=$windows_build/tests/test_windows.exe
for program in "$linux" "$exe" "$volume_test"; do
    [[ -f $program ]] || { echo "$0: $program not found" >&2; exit 2; }
done

wine=${KESTRILO_WINE64:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver
work=$(mktemp -d -t kestrilo-windows-check.XXXXXX)
export WINEPREFIX=${WINEPREFIX:-$work/prefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine turns the arguments and the environment into UTF-16 by the locale's
# character set.
export LC_ALL=C.UTF-8
raw_drive=e:
labelled_drive=f:
dosdevices=$WINEPREFIX/dosdevices
linked=()
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    local link
    for link in "${linked[@]}"; do rm -f "$link"; done
    rm -rf "$work"
}
trap cleanup EXIT
"$root/scripts/wine-prefix.sh"

# Drive E: is the sample image as a device ("\\.\E:" opens the device link
# "e::"; its folder link "e:" makes the letter a drive), F: a folder with a
# wine label. Links made while a wine server runs are not seen until it
# restarts: they are made before the one server that all the runs share.
link_drive() {  # NAME TARGET
    local link=$dosdevices/$1
    if [[ -e $link || -L $link ]]; then
        echo "$0: $link is in use; the check links its own drives there" >&2
        exit 2
    fi
    ln -s "$2" "$link"
    linked+=("$link")
}

# --- the images ------------------------------------------------------------
images=$work/images
mkdir -p "$images"
sample=$linux_build/test-images/sample.img
if [[ ! -f $sample ]]; then
    sample=$images/sample.img
    MAKE_TEST_IMAGE=${MAKE_TEST_IMAGE:-$linux_build/tools/make_test_image} \
        "$root/tools/make-test-image.sh" "$sample" "$images/sample-manifest.json" >/dev/null
fi
sources=("$sample")
for image in "$linux_build"/test-images/*.img; do
    [[ -f $image && $image != "$sample" ]] && sources+=("$image")
done
declare -A source_hash
for image in "${sources[@]}"; do source_hash[$image]=$(sha256sum <"$image"); done

# Little-endian fields of the sample's boot sector.
boot_field() {  # OFFSET SIZE
    od -An -t "u$2" -j "$1" -N "$2" "$sample" | tr -d ' '
}
bytes_per_sector=$(boot_field 11 2)
cluster_size=$((bytes_per_sector * $(boot_field 13 1)))
mft_offset=$(($(boot_field 48 8) * cluster_size))
record_size_byte=$(boot_field 64 1)
# A negative value -n gives 2^n bytes per record; else that many clusters.
if ((record_size_byte >= 128)); then
    record_size=$((1 << (256 - record_size_byte)))
else
    record_size=$((record_size_byte * cluster_size))
fi
poke() {  # FILE OFFSET BYTES-AS-PRINTF-TEXT
    # shellcheck disable=SC2059  # the bytes are a printf text of escapes
    printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
damaged=()
damage() {  # NAME OFFSET BYTES [OFFSET BYTES]...: a copy of the sample, damaged
    local image=$images/$1.img
    shift
    cp "$sample" "$image"
    while (($# >= 2)); do
        poke "$image" "$1" "$2"
        shift 2
    done
    damaged+=("$image")
}
damage boot-spoiled 3 'XTFS'
# Records spoiled two ways: their "FILE" magic overwritten, or the last two
# bytes of their first sector no longer matching their update sequence number.
spoiled=()
for number in 3 17 24 31 38 45 52 59 66 73 80 87 94 101 108; do
    at=$((mft_offset + number * record_size))
    if ((number % 2)); then
        spoiled+=("$at" 'BAAD')
    else
        spoiled+=($((at + bytes_per_sector - 2)) '\xde\xad')
    fi
done
damage records-spoiled "${spoiled[@]}"
# The $MFT's cluster number (at 0x30) made 2^56.
damage mft-past-end 48 '\x00\x00\x00\x00\x00\x00\x00\x01'
cut=$images/cut-short.img
head -c $(($(stat -c %s "$sample") * 5 / 8)) "$sample" >"$cut"
damaged+=("$cut")
missing=$images/missing.img

mkdir -p "$work/drive-e" "$work/drive-f"
printf 'Kestrilo 卷' >"$work/drive-f/.windows-label"
link_drive "$raw_drive:" "$sample"
link_drive "$raw_drive" "$work/drive-e"
link_drive "$labelled_drive" "$work/drive-f"
"$wineserver" -p

# --- one check a line --------------------------------------------------------
checks=0
failed=0
pass() {
    checks=$((checks + 1))
    echo "ok   $1"
}
fail() {  # LABEL WHAT [DIFF-FILE]
    checks=$((checks + 1))
    failed=$((failed + 1))
    echo "FAIL $1: $2"
    [[ -n ${3:-} ]] && head -n 60 "$3" | sed 's/^/    /'
    return 0
}

windows_path() {  # a Linux path as the Windows program sees it, through Z:
    local path=${1//\//\\}
    echo "Z:$path"
}
json_text() {  # the JSON string of a path
    local text=${1//\\/\\\\}
    text=${text//\"/\\\"}
    echo "\"$text\""
}
# Standard output of the Windows program with its `volume` fields given the
# Linux path; nothing else is changed. (The texts reach awk through its
# environment: -v would read their backslashes as escapes.)
volume_fields_to_linux() {  # WINDOWS_PATH LINUX_PATH < IN > OUT
    from=$(json_text "$1") to=$(json_text "$2") awk '
        BEGIN { from = ENVIRON["from"]; to = ENVIRON["to"] }
        match($0, /^ *"volume": /) {
            head = substr($0, 1, RLENGTH); rest = substr($0, RLENGTH + 1)
            if (rest == from) { print head to; next }
            if (rest == from ",") { print head to ","; next }
        }
        { print }'
}
# Standard error with every occurrence of the Windows path replaced.
path_to_linux() {  # WINDOWS_PATH LINUX_PATH < IN > OUT
    from=$1 to=$2 awk '
        BEGIN { from = ENVIRON["from"]; to = ENVIRON["to"] }
        {
            line = ""
            while ((at = index($0, from)) > 0) {
                line = line substr($0, 1, at - 1) to
                $0 = substr($0, at + length(from))
            }
            print line $0
        }'
}

run_side() {  # OUT-PREFIX PROGRAM...
    local prefix=$1
    shift
    set +e
    "$@" >"$prefix.out" 2>"$prefix.err"
    echo $? >"$prefix.status"
    set -e
}

# compare LABEL STDERR LINUX_PATH WINDOWS_PATH ARGS...: ARGS, the word "{path}"
# standing for each side's path, run on both sides; STDERR is "same" when
# standard error must be equal, "os" when it carries the system's own text
# (then only whether there is one counts).
runs=$work/runs
mkdir -p "$runs"
run=0
compare() {
    local label=$1 stderr_rule=$2 linux_path=$3 windows_path=$4
    shift 4
    local linux_args=() windows_args=() word
    for word in "$@"; do
        if [[ $word == "{path}" ]]; then
            linux_args+=("$linux_path")
            windows_args+=("$windows_path")
        else
            linux_args+=("$word")
            windows_args+=("$word")
        fi
    done
    run=$((run + 1))
    local l=$runs/$run.linux w=$runs/$run.windows
    run_side "$l" "$linux" "${linux_args[@]}"
    run_side "$w" "$wine" "$exe" "${windows_args[@]}"
    local linux_said=no windows_said=no
    [[ -s $l.err ]] && linux_said=yes
    [[ -s $w.err ]] && windows_said=yes
    volume_fields_to_linux "$windows_path" "$linux_path" <"$w.out" >"$w.out.linux"
    path_to_linux "$windows_path" "$linux_path" <"$w.err" >"$w.err.linux"
    if [[ $(cat "$l.status") != $(cat "$w.status") ]]; then
        fail "$label" "exit status $(cat "$l.status") on Linux, $(cat "$w.status") on Windows" "$w.err"
    elif ! diff -u "$l.out" "$w.out.linux" >"$w.diff"; then
        fail "$label" "standard output differs" "$w.diff"
    elif [[ $stderr_rule == same ]] && ! diff -u "$l.err" "$w.err.linux" >"$w.diff"; then
        fail "$label" "standard error differs" "$w.diff"
    elif [[ $stderr_rule == os && $linux_said != "$windows_said" ]]; then
        fail "$label" "standard error on one side only" "$w.err"
    else
        pass "$label"
    fi
}

# --- the executable ----------------------------------------------------------
resources=$work/resources
mkdir -p "$resources"
if wrestool -x --raw --type=3 "$exe" >"$resources/icon.png" 2>"$resources/icon.err" &&
    cmp -s "$resources/icon.png" "$root/icons/32x32.png"; then
    pass "resources: the icon is icons/32x32.png"
else
    fail "resources: the icon is icons/32x32.png" "$(wrestool -l "$exe" 2>&1 | tr '\n' ' ')"
fi
if wrestool -x --raw --type=24 "$exe" >"$resources/manifest" 2>/dev/null &&
    diff -u "$root/src/app/resources/kestrilo.manifest" "$resources/manifest" >"$resources/manifest.diff"; then
    pass "resources: the manifest"
else
    fail "resources: the manifest" "not the program's manifest" "$resources/manifest.diff"
fi
x86_64-w64-mingw32-windres -i "$exe" -O rc 2>/dev/null | grep -E '^ *(FILEVERSION|PRODUCTVERSION|VALUE ")' |
    sed 's/^ *//' >"$resources/version" || true
cat >"$resources/version.expected" <<'EOF'
FILEVERSION 1, 0, 0, 0
PRODUCTVERSION 1, 0, 0, 0
VALUE "CompanyName", "Tolvenix"
VALUE "FileDescription", "Kestrilo"
VALUE "FileVersion", "1.0.0"
VALUE "ProductName", "Kestrilo"
VALUE "ProductVersion", "1.0.0"
VALUE "Translation", 0x409, 1200
EOF
if diff -u "$resources/version.expected" "$resources/version" >"$resources/version.diff"; then
    pass "resources: the version record"
else
    fail "resources: the version record" "other values" "$resources/version.diff"
fi
# Every DLL the program imports is one that the system provides: nothing of
# the compiler's runtime or of the libraries is left to be shipped beside it.
system32=$WINEPREFIX/drive_c/windows/system32
if x86_64-w64-mingw32-objdump -p "$exe" >"$resources/headers" 2>&1; then
    foreign=$(sed -n 's/^\tDLL Name: //p' "$resources/headers" | while read -r dll; do
        [[ -n $(find "$system32" -maxdepth 1 -iname "$dll" -print -quit) ]] || echo "$dll"
    done)
    if [[ -z $foreign ]]; then
        pass "imports: system DLLs only"
    else
        fail "imports: system DLLs only" "also $(echo "$foreign" | tr '\n' ' ')"
    fi
else
    fail "imports: system DLLs only" "no import table read" "$resources/headers"
fi

# --- the two modes on every image ------------------------------------------
sample_cases=(
    "quick:"
    "deep:deep"
    "mode typo:Deep"
    "size_asc:quick --sort size_asc"
    "name:quick --sort name"
    "record:deep --sort record"
    "time_desc:deep --sort time_desc"
    "unknown sort:quick --sort sideways"
    "carved:deep --method carve"
    "empty records:quick --method mft-empty --limit 50"
    "extensions:deep --ext jpg;PNG,.txt *"
    "sizes:quick --min-size 1000 --max-size 100000"
    "unread size:quick --min-size 1k"
    "name and parent:quick --name a --parent Q --recoverable"
    "chinese name:deep --name 报告"
    "chinese parent:quick --parent 临时 --sort name"
    "limit:deep --limit 7 --sort size_asc"
    "limit 0:quick --limit 0"
    "option without value:quick --ext --sort name"
    "unknown argument:quick --bogus x"
)
other_cases=(
    "quick:"
    "deep:deep"
    "record:deep --sort record --limit 40"
)
scan_image() {  # NAME IMAGE CASES...
    local name=$1 image=$2
    shift 2
    local windows
    windows=$(windows_path "$image")
    compare "$name: diagnose" same "$image" "$windows" --diagnose '{path}'
    local case words
    for case in "$@"; do
        read -r -a words <<<"${case#*:}"
        compare "$name: dump-image ${case%%:*}" same "$image" "$windows" --dump-image '{path}' "${words[@]}"
    done
}
scan_image sample "$sample" "${sample_cases[@]}"
for image in "${sources[@]:1}" "${damaged[@]}"; do
    scan_image "$(basename "$image" .img)" "$image" "${other_cases[@]}"
done
windows_missing=$(windows_path "$missing")
compare "missing: diagnose" os "$missing" "$windows_missing" --diagnose '{path}'
compare "missing: dump-image" os "$missing" "$windows_missing" --dump-image '{path}' deep

# --- a raw volume path, the volume list, no mode ------------------------------
raw_path="\\\\.\\${raw_drive^^}"
compare "raw path: diagnose" same "$sample" "$raw_path" --diagnose '{path}'
compare "raw path: dump-image quick" same "$sample" "$raw_path" --dump-image '{path}'
compare "raw path: dump-image deep" same "$sample" "$raw_path" --dump-image '{path}' deep --sort record

set +e
KESTRILO_LABELLED_DRIVE=${labelled_drive^^} \
    "$wine" "$volume_test" --gtest_filter='VolumeList.*' >"$work/volumes.log" 2>&1
status=$?
set -e
if ((status == 0)) && grep -q '^\[  PASSED  \]' "$work/volumes.log" &&
    ! grep -q '^\[  SKIPPED \]' "$work/volumes.log"; then
    pass "volume list: the drives, ${labelled_drive^^} with its label"
else
    fail "volume list: the drives, ${labelled_drive^^} with its label" "status $status" "$work/volumes.log"
fi

run_side "$work/no-mode" "$wine" "$exe"
if [[ $(cat "$work/no-mode.status") == 101 && -s $work/no-mode.err && ! -s $work/no-mode.out ]]; then
    pass "no mode: status 101 and a message"
else
    fail "no mode: status 101 and a message" "status $(cat "$work/no-mode.status")" "$work/no-mode.err"
fi

changed=()
for image in "${sources[@]}"; do
    [[ $(sha256sum <"$image") == "${source_hash[$image]}" ]] || changed+=("$image")
done
if ((${#changed[@]} == 0)); then
    pass "the source images are unchanged"
else
    fail "the source images are unchanged" "${changed[*]} changed"
fi

echo "windows-check: $((checks - failed)) of $checks checks equal"
((failed == 0))
