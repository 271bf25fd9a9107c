#!/usr/bin/env bash
# Builds the libraries that the Windows cross-build links statically and that
# Debian has no mingw-w64 package of, from Debian's own source packages of the
# versions this host has installed:
#   - ICU's common library with its stub data (the program needs only the case
#     mappings and character properties, which are compiled into the library),
#   - libidn2 with the parts of libunistring it bundles.
# The sources come through a source list of this script's own (apt's state for
# it lives in the cache, never in the system's), and each build is kept under
# $KESTRILO_WINDOWS_DEPS (default /var/cache/kestrilo-windows-deps) in a folder
# named by package and version, so a second run with the same versions skips
# it. The nlohmann JSON headers, which need no build, are copied beside them.
#
#   scripts/windows-deps.sh     # prints the prefix: include/ and lib/ of all three
#
# Needs the packages of scripts/install-deps.sh --windows (mingw-w64, dpkg-dev).
set -euo pipefail
cache=${KESTRILO_WINDOWS_DEPS:-/var/cache/kestrilo-windows-deps}
host=x86_64-w64-mingw32
cxx=$host-g++-posix
jobs=$(nproc)
mkdir -p "$cache"

installed_version() {
    dpkg-query -W -f='${source:Version}' "$1"
}
icu_version=$(installed_version libicu-dev)
idn2_version=$(installed_version libidn2-dev)
prefix=$cache/prefix-icu-$icu_version-idn2-$idn2_version
if [[ -f $prefix/.complete ]]; then
    echo "$prefix"
    exit 0
fi

# apt's lists for the script's own source list, kept in the cache.
apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
cat >"$apt_dir/sources.list" <<'EOF'
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
EOF
apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=root"
)

# source_tree PACKAGE VERSION: Debian's source, its patches applied, in the
# cache; prints the folder.
source_tree() {
    local package=$1 version=$2
    local tree=$cache/src/$package-$version
    if [[ ! -f $tree/.unpacked ]]; then
        local download=$cache/downloads/$package-$version
        mkdir -p "$download"
        if ! ls "$download"/*.dsc >/dev/null 2>&1; then
            apt-get "${apt_options[@]}" -qq update >&2
            (cd "$download" && apt-get "${apt_options[@]}" -qq source --download-only \
                "$package=$version" >&2)
        fi
        rm -rf "$tree"
        mkdir -p "$(dirname "$tree")"
        dpkg-source --no-check -x "$download"/*.dsc "$tree" >&2
        touch "$tree/.unpacked"
    fi
    echo "$tree"
}

rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib"

# ICU: its common library and the stub data, compiled as ICU's own build would
# for a static library.
icu=$(source_tree icu "$icu_version")
icu_build=$cache/build/icu-$icu_version
mkdir -p "$icu_build/obj"
cat >"$icu_build/Makefile" <<EOF
SRC := $icu/source
FLAGS := -O2 -std=c++17 -DU_COMMON_IMPLEMENTATION -DU_STATIC_IMPLEMENTATION \\
         -DU_ATTRIBUTE_DEPRECATED= -I\$(SRC)/common -w
COMMON := \$(wildcard \$(SRC)/common/*.cpp)
OBJS := \$(patsubst \$(SRC)/common/%.cpp,obj/%.o,\$(COMMON))
all: libicuuc.a libicudata.a
obj/%.o: \$(SRC)/common/%.cpp
	$cxx \$(FLAGS) -c \$< -o \$@
obj/stubdata.o: \$(SRC)/stubdata/stubdata.cpp
	$cxx \$(FLAGS) -c \$< -o \$@
libicuuc.a: \$(OBJS)
	$host-ar rcs \$@ \$^
libicudata.a: obj/stubdata.o
	$host-ar rcs \$@ \$^
EOF
make -C "$icu_build" -j"$jobs" -s >&2
cp "$icu_build/libicuuc.a" "$icu_build/libicudata.a" "$prefix/lib/"
cp -r "$icu/source/common/unicode" "$prefix/include/"

# libidn2: its own build, static, with the bundled unistring; gnulib first,
# which the other two need.
idn2=$(source_tree libidn2 "$idn2_version")
(
    cd "$idn2"
    [[ -f Makefile ]] || ./configure --host=$host --prefix="$prefix" --disable-shared \
        --enable-static --disable-nls --disable-doc --disable-valgrind-tests >&2
    for dir in gl unistring lib; do make -C "$dir" -j"$jobs" -s >&2; done
    make -C lib -s install >&2
)

cp -r /usr/include/nlohmann "$prefix/include/"
touch "$prefix/.complete"
echo "$prefix"
