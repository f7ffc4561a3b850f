#!/usr/bin/env bash
# The station's systemd unit, as the service manager will read it:
#   - systemd-analyze verify finds nothing to say about an instance of it (the program it starts
#     taken from the build);
#   - systemd-analyze security --offline=yes --threshold=20 passes: exposure 2.0 or lower;
#   - its command line, with the instance and state folder filled in, is one the program takes:
#     a settings file is read, and a mistake in it is refused with exit 2 and the file's line;
#   - the example settings file reads.
#
#   service_test.sh UNIT MODEMBURN_CLI EXAMPLE_CONF
# Exit 77 (skipped) where systemd-analyze is missing, but under CI=true, where that fails.
set -euo pipefail

unit=$1 cli=$2 example=$3
if ! command -v systemd-analyze >/dev/null; then
    if [ "${CI:-}" = true ]; then
        echo "FAIL: systemd-analyze is missing (Debian package systemd): CI runs this test" >&2
        exit 1
    fi
    echo "SKIP: systemd-analyze is missing (Debian package systemd)"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# verify: exit 0 and not a word, warnings included (an unknown key is only a warning). The
# instance starts the program of this build; the man page is checked apart, as it is not
# installed here.
instance="$work/modemburn-station@line1.service"
sed "s|^ExecStart=[^ ]*/modemburn-cli |ExecStart=$cli |" "$unit" >"$instance"
grep -q "^ExecStart=$cli " "$instance" || fail "no ExecStart running modemburn-cli in $unit"
if ! said=$(systemd-analyze verify --man=no "$instance" 2>&1) || [ -n "$said" ]; then
    fail "systemd-analyze verify: $said"
else
    echo "verify: passed"
fi

# security: the exposure figure, 2.0 or lower, and the threshold check's exit status.
if ! said=$(systemd-analyze security --offline=yes --threshold=20 "$unit" 2>&1); then
    fail "systemd-analyze security --threshold=20 refused the unit: $(tail -n 1 <<<"$said")"
fi
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) \([A-Z]*\).*/\1 \2/p' <<<"$said")
echo "security: exposure $exposure"
case $exposure in
    [01].[0-9]\ * | 2.0\ *) ;;
    *) fail "exposure '$exposure' is above 2.0: $(grep '✗' <<<"$said" || true)" ;;
esac

# The command line of the unit, as systemd gives it: %i the instance, %S /var/lib. The settings
# file is the instance's under the unit's /etc/modemburn; its image is missing, so the program
# stops at its check, before any port, naming the file's line.
mkdir -p "$work/etc/modemburn" "$work/state/modemburn"
printf '# line 1\nstation = true\ndevice = /dev/serial/by-id/usb-none\nimage = missing.hex\n' \
    >"$work/etc/modemburn/line1.conf"
command=$(sed -n 's/^ExecStart=//p' "$instance")
command=${command//%i/line1}
command=${command//%S/$work/state}
command=${command//\/etc\/modemburn/$work/etc/modemburn}
read -ra argv <<<"$command"
status=0
out=$("${argv[@]}" 2>"$work/err") || status=$?
err=$(cat "$work/err")
expected="$work/etc/modemburn/line1.conf:4: cannot use the image \"$work/etc/modemburn/missing.hex\""
[ "$status" = 2 ] || fail "the unit's command line ended $status, not 2: $err"
[[ $err == *"$expected"* ]] || fail "the unit's command line said: $err"
[[ $out == *'"event":"usage_error"'* ]] || fail "no JSON usage_error event for the journal: $out"
[ ! -e "$work/state/modemburn/line1.jsonl" ] || fail "a log was made though nothing started"
echo "command line: refused as expected"

# The example settings file reads; only its image, which is a placeholder, is missing.
status=0
err=$("$cli" --config "$example" 2>&1 >/dev/null) || status=$?
[[ $status = 2 && $err == *"$example:"*": cannot use the image"* ]] ||
    fail "the example settings file: $err"
echo "example settings: read"

[ "$failures" = 0 ]
