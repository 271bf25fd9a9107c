#!/usr/bin/env bash
# Checks a test image against its manifest with ntfs-3g's own tools, which
# share no code with the generator's checks:
#
#   check-test-image.sh IMAGE MANIFEST
#
# - ntfsinfo reports the manifest's cluster and record sizes;
# - ntfsundelete's scan lists every deleted file and folder of the manifest
#   under its record number, name and size, and its recovery of each deleted
#   file gives the manifest's SHA-256 (zeros for the zeroed one);
# - ntfsls lists every live entry in its folder and no deleted file there;
# - none of this changes the image.
# The tools are taken from PATH and the sbin folders.
set -euo pipefail

[[ $# -eq 2 ]] || {
    echo "usage: $0 IMAGE MANIFEST" >&2
    exit 2
}
image=$1
manifest=$2
export PATH="$PATH:/usr/sbin:/sbin"
# The tools print names in the locale's encoding; the manifest is UTF-8.
export LC_ALL=C.UTF-8

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Prints "record<TAB>size<TAB>name<TAB>path<TAB>sha256<TAB>zeroed" for each
# object of the manifest array $1 ("-" for a missing value, since read merges
# empty fields). The writer puts one key per line, objects indented by four.
entries() {
    awk -v section="\"$1\": [" '
        index($0, section) { inside = 1; next }
        inside && /^  \]/ { inside = 0 }
        !inside { next }
        /^    \{/ { delete v; next }
        /^    \}/ {
            printf "%s\t%s\t%s\t%s\t%s\t%s\n", val(v["record"]), val(v["size"]), val(v["name"]),
                val(v["path"]), val(v["sha256"]), val(v["zeroed"])
            next
        }
        {
            key = $0; sub(/^ *"/, "", key); sub(/".*/, "", key)
            value = $0; sub(/^[^:]*: /, "", value); sub(/,$/, "", value); gsub(/"/, "", value)
            v[key] = value
        }
        function val(x) { return x == "" ? "-" : x }
    ' "$manifest"
}

parent_of() {
    local parent=${1%/*}
    echo "${parent:-/}"
}

before=$(sha256sum "$image" | cut -d' ' -f1)

info=$(ntfsinfo -m "$image" 2>/dev/null)
cluster_size=$(grep -o '"cluster_size": [0-9]*' "$manifest" | grep -o '[0-9]*$')
record_size=$(grep -o '"mft_record_size": [0-9]*' "$manifest" | grep -o '[0-9]*$')
grep -Eq "Cluster Size: $cluster_size\$" <<<"$info" || fail "ntfsinfo: cluster size is not $cluster_size"
grep -Eq "MFT Record Size: $record_size\$" <<<"$info" || fail "ntfsinfo: record size is not $record_size"

scan=$(ntfsundelete -s "$image" 2>/dev/null)
undeleted=$(mktemp -d)
trap 'rm -rf "$undeleted"' EXIT
deleted=0
while IFS=$'\t' read -r record size name path sha256 zeroed; do
    deleted=$((deleted + 1))
    awk -v r="$record" -v s="$size" -v n="$name" '
        $1 == r && $2 ~ /^F/ && $(NF - 1) == s && $NF == n { found = 1 }
        END { exit !found }' <<<"$scan" || fail "ntfsundelete: $path (record $record, $size bytes) not listed"
    listing=$(ntfsls -p "$(parent_of "$path")" "$image" 2>/dev/null || true)
    if grep -Fxq -- "$name" <<<"$listing"; then
        fail "ntfsls: deleted $path is still in its folder"
    fi
    # ntfsundelete writes whole clusters; the file is the first size bytes.
    ((size > 0)) || continue
    ntfsundelete -u -i "$record" -d "$undeleted" -o "$record.bin" "$image" >/dev/null 2>&1 ||
        fail "ntfsundelete: cannot recover $path"
    recovered=$undeleted/$record.bin
    if [[ $zeroed == true ]]; then
        [[ $(head -c "$size" "$recovered" | tr -d '\0' | wc -c) -eq 0 ]] ||
            fail "ntfsundelete: zeroed $path recovers non-zero bytes"
    elif [[ $(head -c "$size" "$recovered" | sha256sum | cut -d' ' -f1) != "$sha256" ]]; then
        fail "ntfsundelete: $path recovers other bytes than its sha256"
    fi
done < <(entries deleted_files)
((deleted > 0)) || fail "the manifest lists no deleted file"

while IFS=$'\t' read -r record _ name path _; do
    awk -v r="$record" -v n="$name" '$1 == r && $2 ~ /^D/ && $NF == n { found = 1 } END { exit !found }' \
        <<<"$scan" || fail "ntfsundelete: deleted folder $path (record $record) not listed"
done < <(entries deleted_folders)

while IFS=$'\t' read -r record _ _ path _; do
    listing=$(ntfsls -p "$(parent_of "$path")" "$image" 2>/dev/null || true)
    grep -Fxq -- "${path##*/}" <<<"$listing" || fail "ntfsls: live $path (record $record) not listed"
done < <(entries live)

after=$(sha256sum "$image" | cut -d' ' -f1)
[[ $before == "$after" ]] || fail "the image changed while it was checked"

if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "ntfs-3g tools agree with the manifest: $deleted deleted files"
