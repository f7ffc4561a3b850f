#!/usr/bin/env bash
# Installs the Debian packages of the named lanes, only those that are missing. Each lane says in
# one line what it installs before it starts, or that it has everything.
#
#   scripts/install-deps.sh [LANE...]     default: base
#
#   base       the build, the demo and the test suite (make demo, make test, make asan, make tsan)
#   windows    the MinGW-w64 cross compilers, 64-bit Wine and the installer tools (make windows,
#              make windows-test)
#   wine32     32-bit Wine, for the Windows lane's 32-bit half (make windows-test only); none on
#              a machine whose kernel runs no 32-bit programs
#   windows-qt the tools scripts/qt-mingw.sh builds Qt for MinGW with (make windows-qt)
#   vm         QEMU, the guests' userland and the Debian guest's disk (make vmtest)
#   fuzz       clang and its libFuzzer runtime (make fuzz)
#   packaging  the Debian package tools: sbuild, lintian, piuparts, autopkgtest (make package,
#              make package-check), and subordinate IDs for the building user
set -euo pipefail

base_packages=(
  cmake g++ make pkg-config
  libgtest-dev googletest
  qt6-base-dev libglib2.0-dev nlohmann-json3-dev
  # the completion test: Tab completion run in each shell the packages ship scripts for
  bash-completion zsh fish
  libcli11-dev  # the console program's strict option parsing
  libssl-dev    # SHA-256 of the run's image (libcrypto)
  ccache        # the build compiles through it when it is there: rebuilds reuse earlier compiles
  binutils      # objcopy: the demo checks the emulated flash against the image with it
  # The tests: converters to cross-check the image reader, private PID namespaces, process
  # listings, the windowed programs on a private X server (xprop reads the window titles back),
  # fonts for their screenshots and the README's examples (python3)
  srecord util-linux procps xauth xvfb x11-utils fonts-dejavu-core python3
  systemd  # systemd-analyze: the station's unit is verified and its exposure measured
)
windows_packages=(
  # MinGW-w64 cross compilers (-posix: std::thread) and Wine to test with
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  wine wine64
  # The Windows tests check flash dumps against the image with a small script
  python3
  # The installer packages (wixl; msibuild adds the PATH entry, msiinfo reads them back) and the
  # windows' icons, made from the Linux packages' SVG icons
  wixl msitools librsvg2-bin icoutils
)
vm_packages=(
  qemu-system-x86   # guests with real serial drivers
  busybox-static    # the guests' userland
  cpio              # packs the guests' initramfs
  kmod              # depmod: the dependencies of the guest kernel's modules
  xz-utils          # unpacks the guest kernel's modules
  # The Debian guest: the kit's packages built as make package builds them, on a clean Debian 12
  # system kept as a tarball, written as an ext4 disk without mounting it
  dpkg-dev debhelper fakeroot
  mmdebstrap zstd
  e2fsprogs         # mke2fs -d
)
# Qt for MinGW, which the windows (modemburn.exe, scanpanel.exe) need: built from Debian's
# source once per machine by scripts/qt-mingw.sh (make windows-qt), not by this script.
windows_qt_packages=(
  ninja-build  # Qt's own build
  dpkg-dev     # apt-get source unpacks the source package with dpkg-source
)
fuzz_packages=(clang libclang-rt-14-dev)
packaging_packages=(
  dpkg-dev debhelper  # dpkg-buildpackage with dh and its CMake support
  fakeroot            # dpkg-buildpackage builds the packages' file trees as root
  ccache              # reused compiles between package builds
  # package-check: Debian's own tools, each in a clean Debian 12 system made from a tarball
  sbuild              # the build from the source package, with only the Build-Depends
  mmdebstrap zstd     # the tarballs of those systems, kept in the cache folder
  uidmap              # newuidmap: sbuild and autopkgtest's unshare modes need no root
  lintian             # the packages to Debian policy
  piuparts            # install, remove and purge, leaving nothing behind
  autopkgtest         # debian/tests, run against the installed packages
)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
apt_install() {
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "$@"
}
updated=false
apt_update() {
  $updated && return 0
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  updated=true
}

install_lane() {  # title, packages...
  local title=$1 p
  shift
  local missing=()
  for p in "$@"; do
    installed "$p" || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    echo "$title: all $# packages installed"
    return 0
  fi
  echo "$title: installing ${missing[*]}"
  apt_update
  apt_install "${missing[@]}"
}

# 32-bit Wine for the 32-bit Windows programs, asked for by the Windows lane only: it is a
# package of the i386 architecture, and adding that architecture upgrades some installed 64-bit
# libraries to the point release of their i386 twins, which no other lane should bring about.
# Where it cannot be had, one line says so; CI fails then, elsewhere the lane skips its 32-bit half.
wine32_unavailable() {
  echo "32-bit Wine (wine32:i386) cannot be installed here: $1"
  [ "${CI:-}" = true ] && exit 1
  exit 0
}
install_wine32() {
  # A kernel that refuses 32-bit programs cannot run 32-bit Wine, and with wine32 installed the
  # wine launcher fails for 64-bit prefixes too: nothing to install, and nothing missing.
  local why status=0
  why=$("$(dirname "$0")/runs-i386.sh" 2>&1) || status=$?
  # Only a clear "no" skips; a probe that could not be made is no answer.
  [ "$status" -le 1 ] || wine32_unavailable "$why"
  if [ "$status" -eq 1 ]; then
    if installed wine32:i386; then
      echo "32-bit Wine (wine32:i386) is installed but cannot run: $why;" \
        "the Windows lane runs its 64-bit half only, through wine64"
    else
      echo "32-bit Wine (wine32:i386) not installed: $why; the Windows lane runs its 64-bit half only"
    fi
    return 0
  fi
  installed wine32:i386 && return 0
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "Windows lane: adding the i386 architecture for 32-bit Wine (dpkg --add-architecture i386)"
    $sudo dpkg --add-architecture i386 || wine32_unavailable "dpkg --add-architecture i386 failed"
  fi
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq || wine32_unavailable "apt-get update failed"
  local plan upgrades
  plan=$(apt-get install -s --no-install-recommends wine32:i386 2>&1) ||
    wine32_unavailable "$(echo "$plan" | grep '^E:' | head -n 1)"
  # Simulated: "Inst NAME [OLD] (NEW ...)" is an upgrade of an installed package.
  upgrades=$(echo "$plan" | sed -n -E 's/^Inst ([^ ]+) \[([^]]+)\] \(([^ ]+) .*/  \1 \2 -> \3/p')
  if [ -n "$upgrades" ]; then
    echo "Installing wine32:i386 upgrades these installed packages:"
    echo "$upgrades"
  fi
  echo "Installing: wine32:i386 ($(echo "$plan" | grep -c '^Inst ') packages)"
  apt_install wine32:i386 || wine32_unavailable "apt-get install wine32:i386 failed"
}

# sbuild and autopkgtest-virt-unshare map the users inside their systems onto a range of
# subordinate IDs of the building user (the one behind sudo, if any), which a new machine has none
# of; useradd gives each new user such a range, the users before it have to be given one.
add_subids() {
  local user=${SUDO_USER:-$(id -un)} file missing=()
  for file in /etc/subuid /etc/subgid; do
    grep -q "^$user:" "$file" 2>/dev/null || missing+=("$file")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  # The first 65536 IDs past every range given so far, and past the users' own IDs.
  local first
  first=$(cat /etc/subuid /etc/subgid 2>/dev/null | awk -F: '$2 + $3 > max { max = $2 + $3 }
      END { print (max > 100000 ? max : 100000) }')
  echo "Packaging: giving $user the subordinate IDs $first-$((first + 65535)) in ${missing[*]}" \
    "(sbuild and autopkgtest map their systems' users onto them)"
  $sudo usermod --add-subuids "$first-$((first + 65535))" --add-subgids "$first-$((first + 65535))" "$user"
}

offer_windows_qt() {
  local here
  here=$(dirname "$0")
  if ! "$here/qt-mingw.sh" --path x86_64 >/dev/null || ! "$here/qt-mingw.sh" --path i686 >/dev/null; then
    echo "Qt for MinGW (modemburn.exe, scanpanel.exe) is not built here:" \
      "make windows-qt builds it once (about an hour on two quiet cores)"
  fi
}

lanes=("$@")
[ ${#lanes[@]} -gt 0 ] || lanes=(base)
for lane in "${lanes[@]}"; do
  case "$lane" in
    base | windows | windows-qt | vm | fuzz | packaging | wine32) ;;
    *)
      echo "usage: $0 [base|windows|wine32|windows-qt|vm|fuzz|packaging]..." >&2
      exit 2
      ;;
  esac
done
for lane in "${lanes[@]}"; do
  case "$lane" in
    base) install_lane "Base (build, demo, tests)" "${base_packages[@]}" ;;
    windows)
      install_lane "Windows lane (MinGW-w64, 64-bit Wine, installer tools)" "${windows_packages[@]}"
      offer_windows_qt
      ;;
    windows-qt) install_lane "Qt for MinGW (its build tools)" "${windows_qt_packages[@]}" ;;
    # In a subshell: where 32-bit Wine cannot be had, its exit ends this lane only, and the
    # lanes named after it are still installed.
    wine32) (install_wine32) ;;
    vm) install_lane "VM lane (QEMU, the guests' userland and disk tools)" "${vm_packages[@]}" ;;
    fuzz) install_lane "Fuzz lane (clang, libFuzzer)" "${fuzz_packages[@]}" ;;
    packaging)
      install_lane "Packaging (Debian's build, lint, install and test tools)" "${packaging_packages[@]}"
      add_subids
      ;;
  esac
done
