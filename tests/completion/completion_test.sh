#!/usr/bin/env bash
# Tab completion of the console programs and the emulators in one shell (bash, zsh or fish), run
# the way that shell runs it on Tab: bash through its completion function with COMP_WORDS set
# (bash-completion loaded), fish through `complete -C`, zsh on a pseudo-terminal (zpty) with
# compinit. Two tables of cases:
#   - the options each program offers after "-" are exactly the options its --help names, so an
#     option added to a program and not to its completion (or the other way round) fails here;
#   - option values: .hex files for -f, the COM numbers --list-ports finds for -p (a modem
#     emulator's ports), /dev/serial/by-id for --device (a fixture folder in a private mount
#     namespace), running process names for taskend, folders, fixed words.
#
#   completion_test.sh SHELL BIN_DIR SCRIPTS_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
programs=(modemburn-cli scanlist taskend modemsim scansim)

script_of() {  # program -> its completion script for this shell
    case $shell in
        bash) echo "$scripts/bash/$1" ;;
        zsh) echo "$scripts/zsh/_$1" ;;
        fish) echo "$scripts/fish/$1.fish" ;;
    esac
}

# The candidates the shell offers for a command line (completing its last word; a line ending
# in a blank completes a new, empty word), one a line, sorted, a folder's trailing "/" dropped.
# What the shell offers is taken whole before it is filtered, so that no helper of this test
# runs while the shell completes (taskend would list it).
candidates() {
    local line=$1 program=${1%% *} raw
    raw=$(case $shell in
        bash)
            local -a words
            read -ra words <<<"$line"
            [[ $line == *' ' ]] && words+=("")
            bash --norc --noprofile -c '
                source /usr/share/bash-completion/bash_completion
                source "$1"
                shift
                function=$(complete -p "$1" | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
                COMP_WORDS=("$@")
                COMP_CWORD=$(($# - 1))
                COMP_LINE="$*"
                COMP_POINT=${#COMP_LINE}
                COMPREPLY=()
                "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
                printf "%s\n" "${COMPREPLY[@]}"
            ' completion "$(script_of "$program")" "${words[@]}"
            ;;
        fish)
            fish --no-config -c 'source $argv[1]; complete -C $argv[2]' \
                "$(script_of "$program")" "$line" </dev/null
            ;;
        zsh)
            zsh -f "$here/zsh_complete.zsh" "$scripts/zsh" "$line" "${work:+$work/zcompdump}" </dev/null
            ;;
    esac)
    printf '%s\n' "$raw" | cut -f1 | sed -e 's:/$::' -e '/^$/d' | LC_ALL=C sort -u
}

# Inside the private mount namespace: the candidates of one line, nothing else.
if [ "${1:-}" = --candidates ]; then
    shell=$2 scripts=$3
    cd "$4"
    candidates "$5"
    exit 0
fi

# Inside a private PID namespace, where the only processes are this script, what it starts and
# the shell that completes: taskend's names are those of the running processes and none of the
# completion's own helpers (sort, tail, timeout, taskend), while a user's own "sort" is offered.
if [ "${1:-}" = --process-names ]; then
    shell=$2 scripts=$3 work=$4
    failures=0
    cp "$(command -v sleep)" "$work/tabprobe-sleeper"
    "$work/tabprobe-sleeper" 600 &
    sleeper=$!
    check_quietly() {  # name, expected, actual
        if [ "$2" = "$3" ]; then
            echo "ok: $1"
        else
            echo "FAILED: $1"
            echo "  expected: ${2//$'\n'/ }"
            echo "  offered:  ${3//$'\n'/ }"
            failures=$((failures + 1))
        fi
    }
    check_quietly "taskend: no helper of the completion is a name (t)" tabprobe-sleeper \
        "$(candidates "taskend t")"
    # No sort runs but the completion's own, had it one: nothing is offered.
    check_quietly "taskend: the completion's own sort is no name" "" "$(candidates "taskend so")"
    mkdir "$work/user"
    cp "$(command -v sleep)" "$work/user/sort"
    "$work/user/sort" 600 &
    user_sort=$!
    check_quietly "taskend: a user's own sort is offered" sort "$(candidates "taskend so")"
    kill "$sleeper" "$user_sort"
    wait 2>/dev/null || true
    exit "$failures"
fi

shell=$1
bin=$(cd "$2" && pwd)
scripts=$(cd "$3" && pwd)
export PATH="$bin:$PATH"

work=$(mktemp -d /tmp/completion-test.XXXXXX)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# --device against a fixture /dev/serial/by-id: in a private mount namespace /dev becomes a
# tmpfs of links to the real entries (pseudo-terminals and /dev/null keep working) beside the
# fixture folder. Nothing outside the namespace sees it.
device_candidates() {  # line
    local ns
    for ns in "unshare --mount --propagation private" \
        "unshare --user --map-root-user --mount --propagation private"; do
        $ns true 2>/dev/null || continue
        $ns bash -c '
            set -e
            real=$1/realdev
            shift
            mkdir "$real"
            mount --rbind /dev "$real"
            mount -t tmpfs kit-dev /dev
            for entry in "$real"/*; do
                [ "${entry##*/}" = serial ] || ln -s "$entry" "/dev/${entry##*/}"
            done
            mkdir -p /dev/serial/by-id
            ln -s ../../null /dev/serial/by-id/usb-Kit_Modem_A1-if00-port0
            ln -s ../../null /dev/serial/by-id/usb-Kit_Modem_B2-if00-port0
            "$@"
        ' namespace "$work" "$here/completion_test.sh" --candidates "$shell" "$scripts" "$PWD" "$1"
        return
    done
    echo "no private mount namespace (unshare)"
}

failures=0
check() {  # name, expected (one a line), actual (one a line)
    if [ "$2" = "$3" ]; then
        echo "ok: $1"
    else
        echo "FAILED: $1"
        diff <(echo "$2") <(echo "$3") |
            sed -n 's/^</  expected, not offered:/p; s/^>/  offered, not expected:/p' || true
        failures=$((failures + 1))
    fi
}
lines() { printf '%s\n' "$@" | LC_ALL=C sort -u; }

# Every option a program's --help names: a dash word at the start of a line or after a blank,
# "[", "(", "|" or ",". A message line ("scanlist: ...") is not part of the usage. --help runs
# nothing else, in taskend too.
help_options() {
    "$1" --help 2>&1 </dev/null | grep -v "^$1: " |
        grep -oE '(^|[][ (|,])--?[A-Za-z][A-Za-z0-9-]*' | sed -E 's/^[][ (|,]//' |
        LC_ALL=C sort -u
}

echo "== $shell: the options after \"-\" are those --help names"
for program in "${programs[@]}"; do
    check "$program -" "$(help_options "$program")" "$(candidates "$program -" | grep -- '^-' || true)"
done

echo "== $shell: option values"
# A folder of images and other files, the current folder of every case below.
mkdir -p "$work/files/firmware"
touch "$work/files/"{app.hex,BOOT.HEX,notes.txt,app.hex.bak}
cd "$work/files"

# Two emulated modems, COM3 and COM12, for -p.
modemsim --ports 3,12 --dir "$work/com" >"$work/modemsim.out" 2>&1 </dev/null &
pids+=($!)
for _ in $(seq 200); do grep -q ready "$work/modemsim.out" && break; sleep 0.05; done
grep -q ready "$work/modemsim.out" || { cat "$work/modemsim.out"; exit 1; }
export COM_PORT_DIR=$work/com

# A running process of a name no other has, for taskend.
cp "$(command -v sleep)" "$work/tabprobe-sleeper"
"$work/tabprobe-sleeper" 600 &
pids+=($!)

cases=(
    # name | command line | expected candidates, blank-separated
    "-f: .hex files and folders|modemburn-cli -f |BOOT.HEX app.hex firmware"
    "-f: a started name|modemburn-cli -f ap|app.hex"
    "-r: the rates|modemburn-cli -r 11|115200"
    "-p: the COM numbers --list-ports finds|modemburn-cli -p |12 3"
    "-p: after a comma, the numbers not yet listed|modemburn-cli -p 3,|3,12"
    "--log: any file|modemburn-cli --log n|notes.txt"
    "taskend: the running process names|taskend tabprobe-|tabprobe-sleeper"
    "taskend: a name after --|taskend -- tabprobe-|tabprobe-sleeper"
    "modemsim --dir: folders|modemsim --dir |firmware"
    "modemsim --on: all|modemsim --on |all"
    "modemsim --entry-rate: the rates and any|modemsim --entry-rate |115200 19200 any"
    "scansim --link-dir: folders|scansim --link-dir |firmware"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name line expected <<<"$row"
    # shellcheck disable=SC2086 # the expected words are blank-separated
    check "$name" "$(lines $expected)" "$(candidates "$line")"
done

echo "== $shell: taskend's names in a private PID namespace"
names_run=no
for ns in "unshare --pid --fork --mount-proc" \
    "unshare --user --map-root-user --pid --fork --mount-proc"; do
    $ns true 2>/dev/null || continue
    names_run=yes
    mkdir "$work/names"
    $ns "$here/completion_test.sh" --process-names "$shell" "$scripts" "$work/names" ||
        failures=$((failures + 1))
    break
done
[ "$names_run" = yes ] || echo "skipped: no private PID namespace (unshare)"

by_id=/dev/serial/by-id
check "--device: the paths in $by_id" \
    "$(lines $by_id/usb-Kit_Modem_A1-if00-port0 $by_id/usb-Kit_Modem_B2-if00-port0)" \
    "$(device_candidates "modemburn-cli --device ")"

if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) failed in $shell"
    exit 1
fi
echo "every case passed in $shell"
