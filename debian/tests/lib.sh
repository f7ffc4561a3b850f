# Shared by the tests in this folder (sourced, not a test itself).
set -eu
work=${AUTOPKGTEST_TMP:-$(mktemp -d)}
pids=""
trap 'for p in $pids; do kill "$p" 2>/dev/null || true; done' EXIT

fail() {
    echo "FAILED: $*"
    exit 1
}

# expect_status STATUS COMMAND...: COMMAND exits STATUS; its output is in $work/run.out.
expect_status() {
    want=$1
    shift
    got=0
    "$@" >"$work/run.out" 2>&1 </dev/null || got=$?
    if [ "$got" -ne "$want" ]; then
        cat "$work/run.out"
        fail "$* exited $got, expected $want"
    fi
    echo "ok: $* (exit $got): $(head -n 1 "$work/run.out")"
}

# expect_output TEXT COMMAND...: COMMAND succeeds and prints TEXT.
expect_output() {
    text=$1
    shift
    expect_status 0 "$@"
    grep -qF -- "$text" "$work/run.out" || { cat "$work/run.out"; fail "$* did not print '$text'"; }
}

# wait_for TEST-ARGUMENTS...: up to 10 s.
wait_for() {
    for _ in $(seq 100); do
        test "$@" && return 0
        sleep 0.1
    done
    fail "timed out waiting for test $*"
}

# The programs, which each package puts in /usr/bin.
programs="modemburn modemburn-cli scanpanel scanlist taskend modemsim scansim"
