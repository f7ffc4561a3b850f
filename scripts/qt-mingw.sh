#!/usr/bin/env bash
# Builds Qt 6 for MinGW-w64 once per machine: a minimal static Qt (Core, Gui, Widgets, Test; the
# windows and offscreen platforms) from Debian's own qt6-base source package, the version of the
# host's Qt tools, which serve as its host Qt (moc, rcc, uic). The kit's patches to it are in
# cmake/windows/qt-patches/.
#
#   scripts/qt-mingw.sh ARCH [JOBS]     ARCH: x86_64 or i686; builds, or reuses a finished build
#   scripts/qt-mingw.sh --path ARCH     prints the folder of ARCH's Qt; exit 1 while unbuilt
#
# The builds live in QT_MINGW_CACHE (default /var/cache/serialkit/qt-mingw, writable by root and
# by every user, as /tmp is), one folder per build: qt-VERSION-ARCH-HASH, where HASH covers the
# configure line, the toolchain and the patches, so a change of any builds anew beside the old.
set -euo pipefail
cd "$(dirname "$0")/.."
kit=$PWD

path_only=false
if [ "${1:-}" = --path ]; then
  path_only=true
  shift
fi
arch=${1:-}
jobs=${2:-$(nproc)}
case "$arch" in
  x86_64 | i686) ;;
  *)
    echo "usage: $0 [--path] x86_64|i686 [JOBS]" >&2
    exit 2
    ;;
esac
triple=$arch-w64-mingw32
cache=${QT_MINGW_CACHE:-/var/cache/serialkit/qt-mingw}
patches=$kit/cmake/windows/qt-patches

# The source package of the host's Qt: the host tools must be of the same version.
deb_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null) || {
  echo "qt6-base-dev-tools is not installed (scripts/install-deps.sh)" >&2
  exit 1
}
qt_version=${deb_version%%+*}
qt_version=${qt_version%%-*}

# The toolchain Qt is built with. It is kept inside the build's folder: Qt's installed
# qt.toolchain.cmake names it, and programs are configured through that file.
toolchain_text="# Written by scripts/qt-mingw.sh: the toolchain this Qt was built with.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $arch)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
"

# What the kit's windows need, and their tests (testlib, the offscreen platform); the rest is
# left out. Qt's own copies of zlib, pcre2, libpng, harfbuzz and double-conversion are linked in,
# so no MinGW library package is needed; FreeType only for the offscreen platform. Debian's repack
# has no Windows tablet code (wintab).
configure_args=(
  -release -static -static-runtime -optimize-size
  -xplatform win32-g++ -qt-host-path /usr -nomake examples -nomake tests
  -no-pkg-config -no-opengl -no-dbus -no-icu
  -qt-zlib -qt-pcre -qt-libpng -qt-harfbuzz -qt-doubleconversion -qt-freetype -no-feature-jpeg
  -no-feature-network -no-feature-sql -feature-testlib -no-feature-printsupport
  -no-feature-xml -no-feature-concurrent -no-feature-vulkan -no-feature-direct2d
  -no-feature-tabletevent -no-feature-zstd -no-feature-androiddeployqt -no-feature-windeployqt
)

hash=$({
  echo "$deb_version"
  echo "$toolchain_text"
  printf '%s\n' "${configure_args[@]}"
  cat "$patches"/*.patch
} | sha256sum | cut -c1-10)
name=qt-$qt_version-$arch-$hash
prefix=$cache/$name

# A build is taken only from its user or root: in a folder every user may write to, another
# user's build (its toolchain files run in every configure through it) is no one else's to run.
trusted() {
  local owner
  owner=$(stat -c %u "$prefix" 2>/dev/null) || return 1
  [ "$owner" = 0 ] || [ "$owner" = "$(id -u)" ]
}
if $path_only; then
  echo "$prefix"
  [ -e "$prefix/.complete" ] && trusted
  exit
fi
if [ -e "$prefix/.complete" ] && ! trusted; then
  echo "Qt for $arch: $prefix belongs to another user; not used (remove it, or build as its owner)" >&2
  exit 1
fi
if [ -e "$prefix/.complete" ]; then
  echo "Qt $qt_version for $arch: $prefix (built before)"
  exit 0
fi
# Only a build needs the host's multiarch folder: --path also answers where dpkg-dev is missing.
host_cmake=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ ! -d "$cache" ]; then
  # Root and every user build into it; each build's files stay its maker's (sticky, as /tmp).
  $sudo mkdir -p "$cache"
  $sudo chmod 1777 "$cache"
fi
exec 9>"$cache/$name.lock"
if ! flock -n 9; then
  echo "Qt $qt_version for $arch: another build of $name runs; waiting for it"
  flock 9
  [ -e "$prefix/.complete" ] && exec "$0" "$arch" "$jobs"
fi

# Debian's source package, from the mirror the machine's apt sources already name: a list of
# source packages for the same addresses, suites and components as the binary ones.
source_list=/etc/apt/sources.list.d/serialkit-deb-src.sources
enable_sources() {
  local stanzas
  stanzas=$(python3 - /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources <<'PY'
import glob, re, sys
out = []
for path in sys.argv[1:]:
    if path.endswith("serialkit-deb-src.sources") or not glob.glob(path):
        continue
    text = open(path).read()
    if path.endswith(".sources"):  # deb822 stanzas; apt wants the same Signed-By as for deb
        for block in re.split(r"\n\s*\n", text):
            fields = {}
            for line in block.splitlines():
                m = re.match(r"([A-Za-z-]+):\s*(.*)", line)
                if m and not line.startswith("#"):
                    fields[m.group(1).lower()] = m.group(2)
            if "deb" in fields.get("types", "").split() and fields.get("enabled", "yes") != "no":
                out.append("Types: deb-src\n" + "".join(
                    f"{k}: {fields[k.lower()]}\n" for k in ("URIs", "Suites", "Components", "Signed-By")
                    if k.lower() in fields))
    else:  # one-line entries: deb [options] URI SUITE COMPONENT...
        for line in text.splitlines():
            m = re.match(r"\s*deb\s+(?:\[([^]]*)\]\s+)?(\S+)\s+(\S+)\s*(.*)", line)
            if m:
                opts = dict(o.split("=", 1) for o in (m.group(1) or "").split() if "=" in o)
                entry = f"Types: deb-src\nURIs: {m.group(2)}\nSuites: {m.group(3)}\n"
                entry += f"Components: {m.group(4)}\n" if m.group(4) else ""
                entry += f"Signed-By: {opts['signed-by']}\n" if "signed-by" in opts else ""
                out.append(entry)
print("\n".join(out))
PY
  )
  [ -n "$stanzas" ] || {
    echo "the apt sources name no package mirror" >&2
    exit 1
  }
  echo "Enabling Debian source packages from the apt sources' mirrors ($source_list)"
  echo "$stanzas" | $sudo tee "$source_list" >/dev/null
  # Only the new list is fetched: the binary lists stay as they are.
  $sudo apt-get update -qq -o Dir::Etc::sourcelist="$source_list" -o Dir::Etc::sourceparts=- \
    -o APT::Get::List-Cleanup=0
}
src_store=$cache/src/qt6-base-$deb_version
if [ ! -e "$src_store/.complete" ]; then
  # grep reads to the end (no -q): an early exit would end apt-cache by SIGPIPE, which pipefail
  # takes for a missing version.
  apt-cache showsrc qt6-base 2>/dev/null | grep -x "Version: $deb_version" >/dev/null || enable_sources
  rm -rf "$src_store"
  mkdir -p "$src_store"
  echo "Fetching the source package qt6-base $deb_version"
  (cd "$src_store" && apt-get source -qq "qt6-base=$deb_version" >/dev/null)
  touch "$src_store/.complete"
fi

work=$cache/build-$name
log=$work/build.log
started=$(date +%s)
if [ -e "$work/.configured" ]; then
  # The same name is the same configure line, toolchain and patches: an interrupted build goes
  # on where it stopped.
  echo "Qt $qt_version for $arch: going on with the interrupted build in $work"
  cd "$work/build"
else
  rm -rf "$work" "$prefix"
  mkdir -p "$work/build" "$prefix"
  echo "Qt $qt_version for $arch: source into $work"
  cp -a "$src_store/qt6-base-${qt_version}+dfsg" "$work/src" 2>/dev/null ||
    cp -a "$(find "$src_store" -mindepth 1 -maxdepth 1 -type d | head -n 1)" "$work/src"
  for p in "$patches"/*.patch; do
    echo "  patch $(basename "$p")"
    patch -s -d "$work/src" -p1 <"$p"
  done
  printf '%s' "$toolchain_text" >"$prefix/mingw-toolchain.cmake"

  echo "Qt $qt_version for $arch: configure (log: $log)"
  cd "$work/build"
  if ! ../src/configure -prefix "$prefix" "${configure_args[@]}" -- -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-toolchain.cmake" -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
    >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "Qt configure failed (whole log: $log)" >&2
    exit 1
  fi
  touch "$work/.configured"
fi
echo "Qt $qt_version for $arch: build with $jobs jobs (about 900 steps)"
# Progress: every 50th step, with the minutes so far; errors in full.
if ! cmake --build . --parallel "$jobs" 2>&1 | tee -a "$log" |
  awk -v t0="$started" '
    /^\[[0-9]+\/[0-9]+\]/ {
      split(substr($1, 2, length($1) - 2), n, "/")
      if (n[1] % 50 == 0 || n[1] == n[2]) {
        printf "  %s of %s steps, %d min\n", n[1], n[2], (systime() - t0) / 60
        fflush()
      }
      next
    }
    /FAILED:|error:/ { print; fflush() }'; then
  echo "Qt build failed (whole log: $log)" >&2
  exit 1
fi
cmake --install . >>"$log" 2>&1
# The license texts travel with the programs that link this Qt.
mkdir -p "$prefix/licenses"
cp ../src/LICENSES/*.txt "$prefix/licenses/" 2>/dev/null || true
cp ../src/debian/copyright "$prefix/licenses/debian-copyright" 2>/dev/null || true
cp "$patches"/*.patch "$prefix/licenses/"
printf 'qt6-base %s (Debian source package)\nconfigure %s\n' "$deb_version" \
  "${configure_args[*]}" >"$prefix/BUILDINFO"
seconds=$(($(date +%s) - started))
cd "$cache"
mv "$log" "$prefix/build.log"
rm -rf "$work"
touch "$prefix/.complete"
echo "Qt $qt_version for $arch: built in $((seconds / 60)) min $((seconds % 60)) s," \
  "$(du -sm "$prefix" | cut -f1) MB in $prefix"
