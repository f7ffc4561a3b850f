#!/usr/bin/env bash
# Installs the kit's Debian package and runs every console program from where it was installed.
set -euo pipefail
build=${1:-build}
deb=$(ls -t "$build"/serialkit_*.deb | head -n 1)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --reinstall "./$deb" >/dev/null
echo "installed $deb"

expect_status() {  # status, command...
    local want=$1
    shift
    local got=0
    "$@" >/tmp/package-check.out 2>&1 </dev/null || got=$?
    if [ "$got" -ne "$want" ]; then
        echo "FAILED: $* exited $got, expected $want"
        cat /tmp/package-check.out
        exit 1
    fi
    echo "ok: $* (exit $got): $(head -n 1 /tmp/package-check.out)"
}

expect_status 0 /usr/bin/modemburn-cli --help
expect_status 2 /usr/bin/modemburn-cli -p 1
expect_status 0 /usr/bin/taskend one two   # the usage path: nothing is terminated
expect_status 0 /usr/bin/modemsim --help
expect_status 1 env COM_PORT_DIR=/nonexistent /usr/bin/scanlist
test -f /usr/include/ksl7.h
ls /usr/share/man/man1/modemburn-cli.1* >/dev/null
test -f /usr/share/applications/modemburn.desktop
ldd /usr/bin/scanlist | grep -q 'libksl7.so => /usr/'  # the installed library, not the build tree's
echo "package check passed"
