#!/bin/bash
# The station as a service on a booted Debian system, run by systemd (vmlane-station.service)
# once the system is up. It reports to the console as the other guests do (VMRESULT, VMSTEP for
# the host to plug or pull the USB adapter, VMDONE) and runs twice: before and after a reboot,
# told apart by a file on the guest's disk.
#
# First boot: the station started by hand, the adapter plugged in (updated), pulled and plugged
# in again, pulled mid-update (the record says so), plugged in again (updated); the station
# stopped (its summary; systemd counts it a success); the unit enabled and the guest rebooted.
# Second boot: the station came back by itself and updates the adapter; stopped mid-update, the
# device is recorded "Aborted by user".
exec >/dev/ttyS0 2>&1
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
unit=modemburn-station@line1.service
log=/var/lib/modemburn/line1.jsonl
phase_file=/var/lib/vmlane/phase
adapter=$(sed -n 's/^device = "\?\([^"]*\)"\?$/\1/p' /etc/modemburn/line1.conf)

result() { echo "VMRESULT $1 $2 $3"; }
step() { echo "VMSTEP $1"; }

# Waits up to $2 seconds for "$1" to succeed. Everything here runs on the guest's own clock, so
# a slow host only makes the waits longer.
wait_until() {
    local end=$((SECONDS + $2))
    while [ $SECONDS -lt "$end" ]; do
        eval "$1" && return 0
        sleep 0.2
    done
    return 1
}

# The station's JSON events of this boot, as an administrator reads them.
events() { journalctl -b -u "$unit" -o cat --no-pager 2>/dev/null | grep '^{'; }
count() { events | grep -c "\"event\":\"$1\""; }
nth_event() { events | grep "\"event\":\"$1\"" | sed -n "$2p"; }
records() { [ -f "$log" ] && wc -l <"$log" || echo 0; }
short() { cut -c1-${2:-300} <<<"$1"; }

# Bytes the driver has sent on the adapter's port since it appeared.
sent() { vmprobe txcount "$(readlink -f "$adapter")" 2>/dev/null || echo 0; }

# Plugs the adapter in (host), waits for the update's result event (the n-th of this boot) and
# checks it and the log's newest record; $3 the words the result must carry.
expect_update() {  # case n what...
    local name=$1 n=$2 want=$3 event record
    if ! wait_until "[ \$(count result) -ge $n ]" 240; then
        result "$name" FAIL "no result event $n in the journal: $(short "$(events | tail -n 3 | tr '\n' ' ')")"
        return 1
    fi
    event=$(nth_event result "$n")
    record=$(tail -n 1 "$log" 2>/dev/null)
    if [[ $event != *$want* ]]; then
        result "$name" FAIL "result event: $(short "$event")"
    elif [[ $record != *$want* ]] || [[ $record != *"\"device\":"* ]]; then
        result "$name" FAIL "the log's last record: $(short "${record:-none}")"
    else
        result "$name" PASS "journal and $log: $(grep -o '"text":"[^"]*"' <<<"$event") $(grep -o '"detail":"[^"]*"' <<<"$event" | cut -c1-140)"
    fi
}

# Pulls the adapter while the station updates it: once the driver has sent more than the first
# block, the second is on the line.
pull_mid_update() {  # case
    if ! wait_until '[ "$(sent)" -gt 4300 ]' 240; then
        result "$1" FAIL "the update never got past its first block (sent $(sent))"
        return 1
    fi
}

stop_checks() {  # case summary-words exit-status
    local name=$1 summary props
    if ! timeout 120 systemctl stop "$unit"; then
        result "$name" FAIL "systemctl stop failed or took over 120 s"
        return
    fi
    wait_until '[ $(count summary) -ge 1 ]' 30
    summary=$(nth_event summary 1)
    props=$(systemctl show -p Result,ExecMainCode,ExecMainStatus,ActiveState "$unit" | sort | tr '\n' ' ')
    # ExecMainCode 1: the program exited (rather than being killed by a signal).
    if [[ $props != *"ActiveState=inactive"*"ExecMainCode=1"*"ExecMainStatus=$3"*"Result=success"* ]] ||
        ! journalctl -b -u "$unit" -o cat --no-pager | grep -q 'Deactivated successfully'; then
        result "$name" FAIL "systemd: $props"
    elif [[ $summary != *"$2"* ]]; then
        result "$name" FAIL "summary: $(short "${summary:-none}")"
    else
        result "$name" PASS "summary $(grep -o '"\(failed\|succeeded\|total\)":[0-9]*' <<<"$summary" | tr -d '"' | tr '\n' ' '); $props"
    fi
}

first_boot() {
    echo "VMDATA boot-1 $(systemd-analyze time 2>/dev/null | head -n 1)"
    echo "VMDATA system-state $(systemctl is-system-running) failed units: $(systemctl --failed --plain --no-legend | cut -d' ' -f1 | tr '\n' ' ')"
    systemctl start "$unit"
    if ! wait_until '[ "$(systemctl is-active "$unit")" = active ] && [ $(count start) -ge 1 ]' 120; then
        result service-start FAIL "$(systemctl is-active "$unit"): $(short "$(journalctl -b -u "$unit" -o cat --no-pager | tail -n 5 | tr '\n' ' ')")"
        return
    fi
    # A dynamic user, unknown to the user database without nss-systemd: read from the process.
    local pid uid groups dialout
    pid=$(systemctl show -p MainPID --value "$unit")
    uid=$(awk '/^Uid:/ { print $2 }' "/proc/$pid/status")
    groups=$(sed -n 's/^Groups:[[:space:]]*//p' "/proc/$pid/status")
    dialout=$(getent group dialout | cut -d: -f3)
    if [ -n "$uid" ] && [ "$uid" -ne 0 ] && [[ " $groups " == *" $dialout "* ]]; then
        result service-start PASS "active, start event in the journal, runs as uid $uid with dialout ($dialout)"
    else
        result service-start FAIL "runs as uid ${uid:-unknown}, groups ${groups:-none} (dialout $dialout)"
    fi

    step plug-1
    expect_update service-update 1 '"result":0,'
    echo "VMDATA by-id $(ls /dev/serial/by-id 2>/dev/null | tr '\n' ' ')"
    step flash-1
    step unplug-2
    wait_until '[ $(count slot) -ge 2 ]' 60 # "present", then "gone"
    step plug-3
    if pull_mid_update service-unplug; then
        step unplug-4
        expect_update service-unplug 2 'the device went away'
    fi
    step plug-5
    expect_update service-replug 3 '"result":0,'
    [ "$(records)" = 3 ] && result service-records PASS "3 records in $log" ||
        result service-records FAIL "$(records) records in $log, not 3"
    # Enabled before the stop: wanted by a loaded target, the stopped unit stays loaded with its
    # main process's exit status for systemctl show (an unreferenced one is unloaded at once).
    systemctl enable "$unit" 2>/dev/null
    if [ -L "/etc/systemd/system/multi-user.target.wants/$unit" ]; then
        result service-enable PASS "$(readlink "/etc/systemd/system/multi-user.target.wants/$unit")"
    else
        result service-enable FAIL "no link in multi-user.target.wants"
    fi
    stop_checks service-stop '"failed":1,"schema":1,"succeeded":2,"time"' 1
    mkdir -p "${phase_file%/*}"
    echo 2 >"$phase_file"
    sync
    # The host boots the machine again once it has reset.
    step reboot
    systemctl reboot 2>/dev/null
    exit 0
}

second_boot() {
    echo "VMDATA boot-2 $(systemd-analyze time 2>/dev/null | head -n 1)"
    # Nothing here starts the station: the boot must have.
    if wait_until '[ "$(systemctl is-active "$unit")" = active ] && [ $(count start) -ge 1 ]' 120; then
        result service-after-reboot PASS "active since $(systemctl show -p ActiveEnterTimestamp --value "$unit")"
    else
        result service-after-reboot FAIL "$(systemctl is-active "$unit"), enabled: $(systemctl is-enabled "$unit")"
        return
    fi
    # The adapter stayed plugged in: the station takes it at its start.
    expect_update service-reboot-update 1 '"result":0,'
    step flash-6
    step unplug-7
    wait_until '[ $(count slot) -ge 2 ]' 60
    step plug-8
    pull_mid_update service-stop-midupdate || return
    stop_checks service-stop-midupdate '"failed":1,"schema":1,"succeeded":1,"time"' 1
    local record
    record=$(tail -n 1 "$log")
    if [[ $record == *'"text":"Aborted by user"'* ]] && [ "$(records)" = 5 ]; then
        result service-stop-record PASS "the device being updated: $(grep -o '"detail":"[^"]*"' <<<"$record")"
    else
        result service-stop-record FAIL "$(records) records, the last: $(short "$record")"
    fi
}

if [ "$(cat "$phase_file" 2>/dev/null)" = 2 ]; then
    second_boot
else
    first_boot
fi
echo "VMDONE"
systemctl poweroff 2>/dev/null
