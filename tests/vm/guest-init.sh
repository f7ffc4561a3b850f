#!/bin/sh
# /init of the lane's guest: busybox, the kit's console programs and the probes. The host picks
# the set of cases with "vmlane=NAME" on the kernel command line and reads the results from the
# console (ttyS0):
#   VMRESULT <case> PASS|FAIL|XFAIL <detail>   one per case
#   VMSTEP <token>                             the host acts (unplug, plug back in)
#   VMDATA <key> <value>                       compared on the host
#   VMDONE                                     all cases have run
export PATH=/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp /com
mount -t tmpfs tmp /tmp
export COM_PORT_DIR=/com LD_LIBRARY_PATH=/lib
IMAGE=/lane/image.hex

result() { echo "VMRESULT $1 $2 $3"; }
now_cs() { cut -d' ' -f1 /proc/uptime | tr -d .; }  # uptime in hundredths of a second

# Waits up to $2 hundredths of a second for "$1" to succeed; returns its status.
wait_until() {
    end=$(($(now_cs) + $2))
    while [ "$(now_cs)" -lt "$end" ]; do
        eval "$1" && return 0
        usleep 20000
    done
    return 1
}

# Runs modemburn-cli on COM$1 (at most $3 bit/s, default 115200; $4 one more option) in the
# background; its pid in $cli_pid, its output in /tmp/cli-$2.
start_update() {
    modemburn-cli -p "$1" -r "${3:-115200}" $4 -f $IMAGE >/tmp/cli-"$2" 2>&1 &
    cli_pid=$!
}

# Waits up to $1 hundredths of a second for the update started last; its exit code in $cli_rc
# (124 when it did not end).
finish_update() {
    if wait_until "! kill -0 $cli_pid 2>/dev/null" "$1"; then
        wait $cli_pid
        cli_rc=$?
    else
        kill -9 $cli_pid
        wait $cli_pid
        cli_rc=124
    fi
}

holders_of() { ls -l /proc/[0-9]*/fd 2>/dev/null | grep -c "$1"; }

# The kernel's view of ttyS1's modem lines without opening the port (opening raises DTR and RTS):
# the serial core prints the same word that TIOCMGET returns.
uart_lines() { sed -n 's/^1: .*port:000002F8.* \([A-Z|]*\)$/\1/p' /proc/tty/driver/serial; }
has_line() { case "|$1|" in *"|$2|"*) return 0 ;; esac; return 1; }

lane_uart() {
    ln -s /dev/ttyS1 /com/COM2
    start_update 2 uart
    # Sample the lines while the port is held; a second program meanwhile must be refused.
    : >/tmp/lines
    second_rc=
    while kill -0 $cli_pid 2>/dev/null; do
        uart_lines >>/tmp/lines
        if [ -z "$second_rc" ] && [ -s /tmp/lines ] && has_line "$(tail -n1 /tmp/lines)" DTR; then
            t0=$(now_cs)
            modemburn-cli -p 2 -r 115200 -f $IMAGE >/tmp/cli-second 2>&1
            second_rc=$?
            second_cs=$(($(now_cs) - t0))
        fi
        usleep 50000
    done
    finish_update 100
    after=$(uart_lines)
    if [ $cli_rc -eq 0 ]; then result uart-update PASS "exit 0"; else
        result uart-update FAIL "modemburn-cli exit $cli_rc: $(tail -n3 /tmp/cli-uart | tr '\n' ' ')"; fi
    if grep RTS /tmp/lines | grep -q DTR; then
        result uart-lines-held PASS "$(sort -u /tmp/lines | tr '\n' ' ')"
    else
        result uart-lines-held FAIL "RTS and DTR not both raised while held: $(sort -u /tmp/lines | tr '\n' ' ')"
    fi
    if has_line "$after" DTR; then result uart-dtr-close FAIL "DTR still raised after close: $after"
    else result uart-dtr-close PASS "after close: ${after:-no lines}"; fi
    if [ -z "$second_rc" ]; then result uart-exclusive FAIL "the port was never seen held"
    elif [ "$second_rc" -ne 0 ] && [ "$second_cs" -lt 500 ]; then
        result uart-exclusive PASS "second modemburn-cli refused, exit $second_rc in ${second_cs}0 ms"
    else result uart-exclusive FAIL "second modemburn-cli exit $second_rc after ${second_cs}0 ms"; fi
    n=$(holders_of ttyS1)
    if [ "$n" -eq 0 ]; then result uart-released PASS "no descriptor left"; else
        result uart-released FAIL "$n descriptors still on ttyS1"; fi
    echo "VMDATA uart-inputs $(vmprobe inputs /dev/ttyS1 2>&1)"
    lat=$(vmprobe lowlat /dev/ttyS1)
    if [ "$lat" = 1 ]; then result uart-lowlatency PASS "flag set"; else
        result uart-lowlatency FAIL "low-latency flag: ${lat:-unreadable}"; fi
    lane_foreign_exclusive
    lane_taskend
}

# Another program holds ttyS1 in exclusive mode alone (TIOCEXCL, no lock of any kind). Root
# passes that mode, so the kit's programs must ask for it and refuse the port, as root and as a
# user, and must leave the holder's mode as it was.
lane_foreign_exclusive() {
    chmod 666 /dev/ttyS1
    vmprobe holdexcl /dev/ttyS1 >/tmp/holder 2>&1 &
    holder=$!
    if ! wait_until 'grep -q held /tmp/holder' 500; then
        result uart-foreign-exclusive FAIL "the holder could not take the port: $(cat /tmp/holder)"
        kill $holder 2>/dev/null
        return
    fi
    words="held exclusively by another program"
    modemburn-cli -p 2 -r 115200 -f $IMAGE >/tmp/cli-excl-root 2>&1
    root_rc=$?
    kept_root=$(vmprobe excl /dev/ttyS1)
    vmprobe asuser 1000 modemburn-cli -p 2 -r 115200 -f $IMAGE >/tmp/cli-excl-user 2>&1
    user_rc=$?
    echo | scanlist >/tmp/scan-excl 2>&1
    scan_rc=$?
    kept=$(vmprobe excl /dev/ttyS1)
    kill $holder
    wait $holder
    # The holder runs as root: its descriptors show only to root, so only root's refusal names it.
    if [ $root_rc -ne 0 ] && grep -q "Unable to open port" /tmp/cli-excl-root &&
        grep -q "$words, PID $holder (vmprobe)" /tmp/cli-excl-root; then
        result uart-excl-root PASS "exit $root_rc: $(grep -o "$words.*" /tmp/cli-excl-root)"
    else
        result uart-excl-root FAIL "exit $root_rc: $(tr '\n' ' ' </tmp/cli-excl-root | cut -c1-200)"
    fi
    if [ $user_rc -ne 0 ] && grep -q "Unable to open port" /tmp/cli-excl-user &&
        grep -q "$words" /tmp/cli-excl-user; then
        result uart-excl-user PASS "exit $user_rc: $(grep -o "$words.*" /tmp/cli-excl-user)"
    else
        result uart-excl-user FAIL "exit $user_rc: $(tr '\n' ' ' </tmp/cli-excl-user | cut -c1-200)"
    fi
    if [ $scan_rc -ne 0 ]; then result uart-excl-scanlist PASS "scanlist as root refused, exit $scan_rc"; else
        result uart-excl-scanlist FAIL "scanlist as root opened the port: $(head -c 120 /tmp/scan-excl)"; fi
    if [ "$kept_root" = 1 ] && [ "$kept" = 1 ]; then
        result uart-excl-kept PASS "the holder's exclusive mode survived every refusal"
    else
        result uart-excl-kept FAIL "exclusive mode after root's refusal: $kept_root, at the end: $kept"
    fi
}

lane_taskend() {
    cp /bin/vmprobe /bin/noteVictim
    cp /bin/vmprobe /bin/bystander
    noteVictim sleep &
    v1=$!
    noteVictim sleep &
    v2=$!
    bystander sleep &
    b=$!
    usleep 100000
    if taskend >/tmp/list 2>&1 && grep -q noteVictim /tmp/list && grep -q bystander /tmp/list; then
        result taskend-list PASS "$(wc -l </tmp/list) names"
    else
        result taskend-list FAIL "list lacks the started programs: $(tr '\n' ' ' </tmp/list | cut -c1-200)"
    fi
    taskend victim >/tmp/end 2>&1
    rc=$?
    usleep 200000
    alive=""
    kill -0 $v1 2>/dev/null && alive="$alive $v1"
    kill -0 $v2 2>/dev/null && alive="$alive $v2"
    if [ -z "$alive" ] && kill -0 $b 2>/dev/null && [ $rc -eq 0 ]; then
        result taskend-end PASS "both noteVictim ended, bystander kept"
    else
        result taskend-end FAIL "exit $rc, still alive:${alive:-none}, bystander $(kill -0 $b 2>/dev/null && echo kept || echo gone)"
    fi
    kill $b 2>/dev/null
}

lane_scanner() {
    ln -s /dev/ttyS1 /com/COM2
    echo | scanlist >/tmp/scan 2>&1
    echo "VMDATA scanlist-exit $?"
    echo "VMDATA scanlist-md5 $(md5sum </tmp/scan | cut -d' ' -f1)"
    sed 's/^/VMDATA scanlist-text /' /tmp/scan
    echo
    out=$(ctsprobe 1 /dev/ttyS1 2>&1)
    if [ "$out" = "rts-on=1 rts-off=0" ]; then result scanner-cts PASS "$out (UART loopback)"; else
        result scanner-cts FAIL "ksl7GetCTS did not follow the line: $out"; fi
    # A port held by modemburn-cli must refuse the scanner library as well: a normal user is
    # stopped by the exclusive mode, root (who passes it) only by a lock.
    chmod 666 /dev/ttyS1
    start_update 2 hold
    if ! wait_until 'has_line "$(uart_lines)" DTR' 1000; then
        result scanner-exclusive FAIL "modemburn-cli never held the port"
        kill -9 $cli_pid
        return
    fi
    echo | vmprobe asuser 1000 scanlist >/tmp/scan-user 2>&1
    user_rc=$?
    echo | scanlist >/tmp/scan-held 2>&1
    held_rc=$?
    kill -INT $cli_pid 2>/dev/null
    finish_update 1000
    if [ $user_rc -eq 1 ]; then result scanner-exclusive-user PASS "scanlist as a user refused, exit 1"; else
        result scanner-exclusive-user FAIL "scanlist as a user: exit $user_rc: $(head -c 120 /tmp/scan-user)"; fi
    if [ $held_rc -ne 0 ]; then result scanner-exclusive PASS "scanlist as root refused, exit $held_rc"; else
        result scanner-exclusive FAIL "scanlist as root opened the port modemburn-cli held"; fi
}

load_usb_modules() {
    for m in $(cat /lane/modules.order); do insmod /lane/modules/"$m" || echo "insmod $m failed"; done
}

# Latency timer of the adapter in sysfs: 1 ms while low latency is requested.
usb_latency() { cat /sys/bus/usb-serial/devices/ttyUSB0/latency_timer 2>/dev/null; }

lane_usb() {
    load_usb_modules
    if ! wait_until "[ -e /dev/ttyUSB0 ]" 1500; then
        result usb-adapter FAIL "no /dev/ttyUSB0: $(ls /dev | grep -i tty | tr '\n' ' ')"
        return
    fi
    ln -s /dev/ttyUSB0 /com/COM3
    lane_usb_identity
    lat_before=$(usb_latency)
    start_update 3 usb 115200 --json
    lat_during=$lat_before
    while kill -0 $cli_pid 2>/dev/null; do
        [ "$lat_during" = 1 ] || lat_during=$(usb_latency)
        usleep 50000
    done
    finish_update 100
    if [ $cli_rc -eq 0 ]; then result usb-update PASS "exit 0"; else
        result usb-update FAIL "modemburn-cli exit $cli_rc: $(tail -n3 /tmp/cli-usb | tr '\n' ' ')"; fi
    # The result event names the adapter as the port list does.
    event=$(grep '"event":"result"' /tmp/cli-usb)
    case "$event" in
    *'"device":"/dev/ttyUSB0"'*"$usb_identity"*) result usb-result-identity PASS "$usb_identity" ;;
    *) result usb-result-identity FAIL "result event: $(echo "$event" | cut -c1-240)" ;;
    esac
    if [ "$lat_during" = 1 ]; then result usb-lowlatency PASS "latency_timer $lat_before -> $lat_during ms"; else
        result usb-lowlatency FAIL "latency_timer $lat_before -> ${lat_during:-unreadable}"; fi
    echo "VMDATA usb-inputs $(vmprobe inputs /dev/ttyUSB0 2>&1)"
    lane_unplug
}

# The adapter QEMU emulates, as the host made it: FTDI's vendor and product, the serial number
# the host gave on the kernel command line. JSON keys come sorted.
usb_serial=$(sed -n 's/.*vmusbserial=\([A-Za-z0-9]*\).*/\1/p' /proc/cmdline)
usb_identity="\"usb\":{\"product\":\"6001\",\"serial\":\"$usb_serial\",\"vendor\":\"0403\"}"

lane_usb_identity() {
    modemburn-cli --list-ports >/tmp/list-text 2>&1
    modemburn-cli --list-ports --json >/tmp/list-json 2>&1
    sed 's/^/VMDATA list-ports /' /tmp/list-text
    line=$(grep '"port":"COM3"' /tmp/list-json)
    case "$line" in
    *'"device":"/dev/ttyUSB0"'*"$usb_identity"*) result usb-list-json PASS "$usb_identity" ;;
    *) result usb-list-json FAIL "COM3 in --list-ports --json: $(tr '\n' ' ' </tmp/list-json | cut -c1-240)" ;;
    esac
    if grep -q "^COM3 .* -> /dev/ttyUSB0  usb 0403:6001 serial $usb_serial driver ftdi_sio" /tmp/list-text; then
        result usb-list-text PASS "$(grep '^COM3' /tmp/list-text)"
    else
        result usb-list-text FAIL "$(tr '\n' ' ' </tmp/list-text | cut -c1-240)"
    fi
}

lane_unplug() {
    # At 9600 bit/s a block spends 4 s on the paced line. The driver hands block 2 to the
    # adapter only after block 1 was answered, so once more than a block has been sent, block 2
    # is on the line: then the host pulls the adapter.
    tx0=$(vmprobe txcount /dev/ttyUSB0)
    start_update 3 unplug 9600
    if ! wait_until '[ $(($(vmprobe txcount /dev/ttyUSB0) - tx0)) -gt 4300 ]' 6000; then
        result usb-unplug FAIL "the update never reached its second block: $(tail -n2 /tmp/cli-unplug | tr '\n' ' ')"
        return
    fi
    echo "VMDATA unplug-asked $(now_cs) tx $(($(vmprobe txcount /dev/ttyUSB0) - tx0))"
    echo "VMSTEP unplug"
    if ! wait_until "[ ! -e /dev/ttyUSB0 ]" 3000; then
        result usb-unplug FAIL "the adapter did not go away"
        return
    fi
    gone=$(now_cs)
    echo "VMDATA unplug-gone $gone"
    finish_update 1500
    took=$(($(now_cs) - gone))
    # The lines of the unplugged run go to the console for the record.
    sed 's/^/VMDATA unplug-output /' /tmp/cli-unplug | tail -n5
    if [ $cli_rc -eq 124 ]; then
        result usb-unplug FAIL "modemburn-cli still running 15 s after the unplug"
    elif [ $cli_rc -eq 0 ] || grep -q "Update successful" /tmp/cli-unplug; then
        result usb-unplug FAIL "reported success after the unplug (exit $cli_rc)"
    elif [ $took -gt 500 ]; then
        result usb-unplug FAIL "ended ${took}0 ms after the unplug (exit $cli_rc)"
    else
        result usb-unplug PASS "exit $cli_rc, ${took}0 ms after the adapter vanished"
    fi
    n=$(holders_of ttyUSB)
    echo "VMSTEP replug"
    if ! wait_until "[ -e /dev/ttyUSB0 ] || [ -e /dev/ttyUSB1 ]" 2000; then
        result usb-replug FAIL "no adapter after plugging it back in"
        return
    fi
    if [ "$n" -ne 0 ] || [ ! -e /dev/ttyUSB0 ]; then
        result usb-released FAIL "$n descriptors left; the new adapter is $(ls /dev | grep ttyUSB)"
    else
        result usb-released PASS "no descriptor left, the new adapter took ttyUSB0 again"
    fi
    start_update 3 replug
    finish_update 3000
    if [ $cli_rc -eq 0 ]; then result usb-replug PASS "second update exit 0"; else
        result usb-replug FAIL "second update exit $cli_rc: $(tail -n3 /tmp/cli-replug | tr '\n' ' ')"; fi
}

lane=$(sed -n 's/.*vmlane=\([a-z]*\).*/\1/p' /proc/cmdline)
echo "VMSTEP booted $lane"
case "$lane" in
uart) lane_uart ;;
scanner) lane_scanner ;;
usb) lane_usb ;;
*) result guest FAIL "unknown lane '$lane'" ;;
esac
echo "VMDONE"
sync
poweroff -f
