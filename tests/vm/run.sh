#!/usr/bin/env bash
# The kit on the Linux kernel's real serial drivers: boots small guests under QEMU (software
# emulation) whose second UART (8250, /dev/ttyS1) or USB serial adapter (ftdi_sio, /dev/ttyUSB0)
# is a line to our emulators on the host, runs the console programs inside and checks what both
# sides saw; and boots Debian 12 with systemd from the kit's packages, where the station runs as
# its systemd service on the USB adapter. One PASS/FAIL line per case; exit code 1 when any case
# failed.
#
#   tests/vm/run.sh [BUILD_DIR]      default build-vm; the guest kernel is cached in BUILD_DIR/vm
#   VM_GUESTS="usb uart scanner debian"   the guests to boot (default all)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build-vm}")
work=$build/vm
here=$root/tests/vm
image=$root/samples/firmware/demo-firmware.hex
guest_timeout=${VM_GUEST_TIMEOUT:-180}
# The serial number QEMU's FTDI adapter reports; the guest reads it from its command line.
usb_serial=KIT25FT01

pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

say() { printf '== %s\n' "$*"; }
failures=0
report() {  # case verdict detail
    printf '%-5s %-22s %s\n' "$2" "$1" "$3"
    [ "$2" = FAIL ] && failures=$((failures + 1))
    return 0
}

export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
command -v ccache >/dev/null || unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER

build_programs() {
    say "Building the console programs and emulators in $build"
    cmake -S "$root" -B "$build" -DKIT_ONLY= -DKIT_SKIP="modemburn/wizard;scanpanel;bench;fuzz;tests;packaging" \
        ${KIT_WERROR:+-DKIT_WERROR=$KIT_WERROR} >"$work/cmake.log"
    cmake --build "$build" -j 2 --target modemburn-cli scanlist taskend ksl7 modemsim scansim \
        >>"$work/cmake.log" || { tail -n 30 "$work/cmake.log"; exit 1; }
    gcc -static -O2 -Wall -Wextra -o "$work/vmprobe" "$here/vmprobe.c"
    gcc -O2 -Wall -Wextra -I "$root/ksl7" -o "$work/ctsprobe" "$here/ctsprobe.c" \
        -L "$build/lib" -lksl7 -Wl,-rpath,"$build/lib"
}

# Each module named after the modules it needs, as paths below the modules folder: modules.dep
# lists a module's dependencies, the deepest last, so they are taken in reverse.
module_closure() {  # modules-folder module...
    local moddir=$1 want m dep order=()
    shift
    for want; do
        dep=$(grep -E "/${want//[-_]/[-_]}\.ko(\.xz)?:" "$moddir/modules.dep")
        [ -n "$dep" ] || { echo "no module $want in the guest kernel" >&2; exit 1; }
        for m in $(echo "${dep#*:}" | tr ' ' '\n' | tac) "${dep%%:*}"; do
            [[ " ${order[*]} " == *" $m "* ]] || order+=("$m")
        done
    done
    printf '%s\n' "${order[@]}"
}

# Modules for insmod, which reads no compressed ones, in a folder with their order of loading.
copy_modules() {  # modules-folder dest order-file module...
    local moddir=$1 dest=$2 list=$3 m name wanted
    shift 3
    wanted=$(module_closure "$moddir" "$@") || exit 1
    mkdir -p "$dest"
    : >"$list"
    for m in $wanted; do
        name=$(basename "${m%.xz}")
        if [[ $m == *.xz ]]; then xz -dc "$moddir/$m" >"$dest/$name"; else cp "$moddir/$m" "$dest/$name"; fi
        echo "$name" >>"$list"
    done
}

# Debian's kernel and modules, taken out of the package without installing it; kept under the
# build folder so that later runs do not download again:
#   modules/, modules.order             the USB serial adapter, for the busybox guests
#   boot-modules/, boot-modules.order   ext4 and virtio_blk, for the Debian guest's initramfs
#   rootfs/lib/modules/VERSION          what the Debian guest loads itself (udev, modprobe):
#                                       the USB host, the serial adapters, ext4 and virtio
fetch_kernel() {
    local k=$work/kernel
    [ -f "$k/vmlinuz" ] && [ -f "$k/modules.order" ] && [ -f "$k/boot-modules.order" ] &&
        [ -d "$k/rootfs/lib/modules" ] && return 0
    say "Fetching Debian's kernel package (once; cached in $k)"
    rm -rf "$k/tree" "$k/modules" "$k/boot-modules" "$k/rootfs" && mkdir -p "$k/deb"
    if ! ls "$k"/deb/*.deb >/dev/null 2>&1; then
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        apt-cache show linux-image-amd64 >/dev/null 2>&1 ||
            $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
        local pkg
        pkg=$(apt-cache depends linux-image-amd64 |
            sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n1)
        [ -n "$pkg" ] || { echo "no kernel package behind linux-image-amd64"; exit 1; }
        (cd "$k/deb" && apt-get download "$pkg" >/dev/null 2>&1) || { echo "apt-get download $pkg failed"; exit 1; }
    fi
    dpkg-deb -x "$k"/deb/*.deb "$k/tree"
    cp "$k"/tree/boot/vmlinuz-* "$k/vmlinuz"
    local moddir version
    moddir=$(echo "$k"/tree/lib/modules/*)
    version=$(basename "$moddir")
    # The package leaves modules.dep to the installing machine's depmod.
    depmod -b "$k/tree" "$version"
    copy_modules "$moddir" "$k/modules" "$k/modules.order" xhci-pci ftdi_sio
    copy_modules "$moddir" "$k/boot-modules" "$k/boot-modules.order" \
        crc32c_generic ext4 virtio_pci virtio_blk
    local m wanted dest=$k/rootfs/lib/modules/$version
    wanted=$(module_closure "$moddir" xhci-pci ftdi_sio cdc-acm crc32c_generic ext4 virtio_pci \
        virtio_blk autofs4) || exit 1
    for m in $wanted; do
        mkdir -p "$dest/$(dirname "$m")"
        cp "$moddir/$m" "$dest/$m"
    done
    cp "$moddir"/modules.builtin* "$moddir/modules.order" "$dest/"
    depmod -b "$k/rootfs" "$version"
    rm -rf "$k/tree" "$k/deb"
}

# The initramfs: busybox, our programs with the shared libraries they load (the system's at the
# same paths, ours in /lib, on the guest's library path: the build folder may lie under /tmp,
# which the guest mounts afresh), the probes, the image and the USB modules.
build_initramfs() {
    say "Packing the guest image"
    local img=$work/initramfs
    rm -rf "$img" && mkdir -p "$img"/{bin,lib,lane/modules,proc,sys,dev,tmp}
    cp /bin/busybox "$img/bin/busybox"
    local applet
    for applet in $(/bin/busybox --list); do
        [ -e "$img/bin/$applet" ] || ln -s busybox "$img/bin/$applet"
    done
    local prog lib
    for prog in "$build"/bin/{modemburn-cli,scanlist,taskend} "$work/ctsprobe"; do
        cp "$prog" "$img/bin/"
        for lib in $(ldd "$prog" | grep -o '/[^ ]*'); do
            case "$(realpath "$lib")" in
            "$build"/*) cp -L "$lib" "$img/lib/" ;;
            *) cp -L --parents "$lib" "$img/" ;;
            esac
        done
    done
    # Debug information only slows the guest's unpacking.
    find "$img" -type f \( -name '*.so*' -o -path '*/bin/*' \) ! -name busybox -exec strip --strip-debug {} +
    cp "$work/vmprobe" "$img/bin/"
    cp "$here/guest-init.sh" "$img/init"
    chmod +x "$img/init"
    cp "$image" "$img/lane/image.hex"
    cp "$work"/kernel/modules/*.ko "$img/lane/modules/"
    cp "$work/kernel/modules.order" "$img/lane/"
    (cd "$img" && find . | cpio -o -H newc --quiet) >"$work/initramfs.cpio"
}

# Starts modemsim on one pseudo-terminal; sets sim_pid and sim_pts.
start_modemsim() {  # dir extra-options...
    local d=$1
    shift
    mkdir -p "$d/flash"
    "$build/bin/modemsim" --ports 1 --out "$d/flash" --refuse-bad-rate "$@" >"$d/modemsim.out" 2>&1 &
    sim_pid=$!
    pids+=("$sim_pid")
    for _ in $(seq 100); do grep -q '^ready' "$d/modemsim.out" && break; sleep 0.05; done
    sim_pts=$(sed -n 's/^COM1 \(\/dev\/pts\/[0-9]*\)$/\1/p' "$d/modemsim.out")
    [ -n "$sim_pts" ] || { echo "modemsim did not start: $(cat "$d/modemsim.out")"; exit 1; }
}

# Boots one guest in the background; sets qemu_pid. The console is d/console.log, the monitor
# d/mon.in (commands) and d/mon.out.
start_guest() {  # dir lane qemu-options...
    local d=$1 lane=$2
    shift 2
    rm -f "$d/mon.in" "$d/mon.out" "$d/console.log"
    mkfifo "$d/mon.in" "$d/mon.out"
    cat "$d/mon.out" >"$d/monitor.log" &
    pids+=($!)
    # no_timer_check: on a busy host the kernel's check of the emulated timer can miss its ticks
    # and panic.
    timeout "$guest_timeout" qemu-system-x86_64 -accel tcg -cpu max -m 256 -smp 1 -nodefaults \
        -display none -no-reboot -kernel "$work/kernel/vmlinuz" -initrd "$work/initramfs.cpio" \
        -append "console=ttyS0 quiet loglevel=1 panic=-1 no_timer_check vmlane=$lane vmusbserial=$usb_serial" \
        -serial "file:$d/console.log" -monitor "pipe:$d/mon" "$@" >"$d/qemu.log" 2>&1 &
    qemu_pid=$!
    pids+=("$qemu_pid")
}

# A monitor command; bounded, as opening the pipe waits for QEMU, which may have gone.
monitor() { timeout 5 sh -c 'echo "$1" >"$2"' sh "$2" "$1/mon.in" || true; }

guest_results() {  # dir
    sed -n 's/^VMRESULT \([^ ]*\) \([A-Z]*\) \(.*\)$/\1\t\2\t\3/p' "$1/console.log" | tr -d '\r' |
        while IFS=$'\t' read -r name verdict detail; do report "$name" "$verdict" "$detail"; done
}
guest_data() { sed -n "s/^VMDATA $2 //p" "$1/console.log" | tr -d '\r'; }

expected_flash() {
    objcopy -I ihex -O binary --gap-fill 0xff "$image" "$work/expected.bin"
}

check_flash() {  # case dir
    local flash=$2/flash/COM1.bin size
    size=$(stat -c %s "$work/expected.bin")
    if [ -f "$flash" ] && cmp -s -n "$size" "$flash" "$work/expected.bin"; then
        report "$1" PASS "flash equals the image ($size bytes)"
    else
        report "$1" FAIL "flash differs from the image or was never written"
    fi
}

# The rate the guest's driver programmed reached the host side of the line: the emulator checks
# the line's rate at every byte and refuses blocks at a wrong one; QEMU's trace shows the rates.
check_rate() {  # case dir rate-trace-pattern
    local viol
    viol=$(grep -h VIOLATION "$2"/flash/COM1.log 2>/dev/null | head -n3 | tr '\n' ' ' || true)
    local rates
    rates=$(grep -o "$3" "$2/trace.log" | grep -o '[0-9]*$' | sort -un | tr '\n' ' ' || true)
    if [ ! -f "$2/flash/COM1.log" ]; then
        report "$1" FAIL "the emulator logged no session"
    elif [ -n "$viol" ]; then
        report "$1" FAIL "the emulator saw wrong rates: $viol"
    elif [[ " $rates" != *" 1152"* && " $rates" != *" 1153"* ]]; then  # FTDI's divisor: 115384
        report "$1" FAIL "115200 never set on the line (rates: ${rates:-none})"
    else
        report "$1" PASS "no rate violation on the host side; rates set: $rates"
    fi
}

# --- the 8250 guest: update, lines, exclusivity, taskend ---------------------------------------
uart_guest() {
    local d=$work/run-uart
    rm -rf "$d" && mkdir -p "$d"
    start_modemsim "$d" --pace
    start_guest "$d" uart -serial "$sim_pts" -trace "enable=serial_update_parameters,file=$d/trace.log"
    uart_qemu=$qemu_pid
    uart_sim=$sim_pid
}
uart_check() {
    local d=$work/run-uart
    guest_results "$d"
    check_flash uart-flash "$d"
    check_rate uart-rate "$d" 'baudrate=[0-9]*'
    echo "      (modem-line inputs on ttyS1: $(guest_data "$d" uart-inputs))"
}

# --- the scanner guest: byte-exact scanlist, CTS through the library ------------------------
scanner_guest() {
    local d=$work/run-scanner
    rm -rf "$d" && mkdir -p "$d/link" "$d/hostlink"
    "$build/bin/scansim" --link-dir "$d/link" --com 2 >"$d/scansim.out" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -e "$d/link/COM2" ] && break; sleep 0.05; done
    start_guest "$d" scanner -serial "$(readlink "$d/link/COM2")"
    scanner_qemu=$qemu_pid
    # The same program against the same emulator on a pseudo-terminal, for the comparison.
    "$build/bin/scansim" --link-dir "$d/hostlink" --com 2 >"$d/hostsim.out" 2>&1 &
    local hostsim=$!
    pids+=("$hostsim")
    for _ in $(seq 100); do [ -e "$d/hostlink/COM2" ] && break; sleep 0.05; done
    echo | COM_PORT_DIR=$d/hostlink "$build/bin/scanlist" >"$d/expected.txt" 2>&1 || true
    kill "$hostsim"
}
scanner_check() {
    local d=$work/run-scanner
    guest_results "$d"
    local want got
    want=$(md5sum <"$d/expected.txt" | cut -d' ' -f1)
    got=$(guest_data "$d" scanlist-md5)
    if [ "$got" = "$want" ] && [ "$(guest_data "$d" scanlist-exit)" = 0 ]; then
        report scanner-scanlist PASS "output byte-exact as on a pseudo-terminal ($(wc -c <"$d/expected.txt") bytes)"
    else
        report scanner-scanlist FAIL "output differs (exit $(guest_data "$d" scanlist-exit)): $(guest_data "$d" scanlist-text | head -n4 | tr '\n' ' ')"
    fi
}

# --- the USB guest: update, low latency, unplug mid-update, plug back in ----------------------
usb_guest() {
    local d=$work/run-usb
    rm -rf "$d" && mkdir -p "$d"
    # A shorter block timeout than the default: a block cut by the unplug is given up before the
    # adapter returns. Not much shorter: a loaded guest can take a few hundred ms between a go-ahead
    # and the block, and a block given up then makes its bytes look like garbled commands.
    # The emulator's clock starts after this moment: its log's times, counted from here, can
    # only come out late.
    echo "modemsim $EPOCHREALTIME" >"$d/host-events.log"
    start_modemsim "$d" --pace --block-timeout 2000
    echo "modemsim-ready $EPOCHREALTIME" >>"$d/host-events.log"
    start_guest "$d" usb -device qemu-xhci,id=xhci -chardev "serial,id=u1,path=$sim_pts" \
        -device usb-serial,chardev=u1,id=usbser0,bus=xhci.0,serial=$usb_serial \
        -trace "enable=usb_serial_handle_control,file=$d/trace.log" \
        -trace "enable=usb_serial_set_baud,file=$d/trace.log"
    usb_qemu=$qemu_pid
}
# Pulls the adapter. QEMU detaches a USB device within the monitor command and prints its prompt
# after it: "device_gone" is a moment by which the adapter was certainly gone.
monitor_prompts() { grep -o '(qemu) ' "$1/monitor.log" 2>/dev/null | wc -l; }
unplug_usb() {  # dir
    local d=$1 before
    before=$(monitor_prompts "$d")
    echo "device_del $EPOCHREALTIME" >>"$d/host-events.log"
    monitor "$d" "device_del usbser0"
    for _ in $(seq 500); do
        if [ "$(monitor_prompts "$d")" -gt "$before" ]; then
            echo "device_gone $EPOCHREALTIME" >>"$d/host-events.log"
            return
        fi
        sleep 0.02
    done
}
# Plays the host's part while the USB guest runs: pulls the adapter and plugs it back in when
# the guest asks.
usb_drive() {
    local d=$work/run-usb unplugged=0 replugged=0
    while kill -0 "$usb_qemu" 2>/dev/null; do
        # The console's lines end in CR LF.
        if [ $unplugged = 0 ] && grep -q '^VMSTEP unplug[[:space:]]*$' "$d/console.log" 2>/dev/null; then
            unplug_usb "$d"
            unplugged=1
        fi
        if [ $replugged = 0 ] && grep -q '^VMSTEP replug' "$d/console.log" 2>/dev/null; then
            monitor "$d" "device_add usb-serial,chardev=u1,id=usbser0,bus=xhci.0,serial=$usb_serial"
            echo "device_add $EPOCHREALTIME" >>"$d/host-events.log"
            replugged=1
        fi
        sleep 0.02
    done
}
# The modem-control requests ftdi_sio sent to the adapter in the first update: DTR and RTS
# raised while the port was held, then DTR lowered at close. The engine lowers DTR only when it
# closes the port (the guest opens nothing before that update), so the first lowering is the
# first close.
usb_lines_check() {
    local dtr=0 rts=0 both=0 closed=0 value
    for value in $(sed -n 's/.*got control 0x4001, value 0x\([0-9a-f]*\).*/\1/p' "$work/run-usb/trace.log"); do
        value=$((16#$value))
        ((value & 0x100)) && dtr=$((value & 1))
        ((value & 0x200)) && rts=$(((value & 2) >> 1))
        [ $dtr = 1 ] && [ $rts = 1 ] && both=1
        if [ $both = 1 ] && [ $dtr = 0 ]; then
            closed=1
            break
        fi
    done
    if [ $both = 1 ] && [ $closed = 1 ]; then
        report usb-lines PASS "DTR and RTS raised while held, DTR lowered at close (RTS then $rts)"
    else
        report usb-lines FAIL "DTR and RTS raised together: $both, DTR lowered afterwards: $closed"
    fi
}

usb_check() {
    local d=$work/run-usb
    guest_results "$d"
    check_flash usb-flash "$d"
    check_rate usb-rate "$d" 'baud rate [0-9]*'
    usb_lines_check
    usb_cut_check
    echo "      (modem-line inputs on ttyUSB0: $(guest_data "$d" usb-inputs))"
}

# Where the unplug cut the update, on the emulator's timeline (its log, seconds since its start).
# The unplugged update is the session whose blocks run at 9600 bit/s, up to the next entry into
# the loader (the update after the replug). Its last header is the block the cut fell in: nothing
# the guest sends after the pull reaches the emulator, so that header left before the pull,
# however late the emulator read it. The cut was inside that block if its verdict came only after
# the adapter was certainly gone: "device_gone" (after QEMU's prompt) counted from a moment before
# the emulator's clock started, so the pull is placed as late as it can have been and load can
# only make the check stricter. The engine's failure record must name that block.
usb_cut_check() {
    local d=$work/run-usb t0 tgone
    t0=$(sed -n 's/^modemsim //p' "$d/host-events.log" 2>/dev/null)
    tgone=$(sed -n 's/^device_gone //p' "$d/host-events.log" 2>/dev/null)
    if [ -z "$t0" ] || [ -z "$tgone" ]; then
        report usb-unplug-midblock FAIL "the adapter was never pulled (or QEMU never confirmed it)"
        return
    fi
    local cut
    cut=$(awk -v gone="$(awk "BEGIN { printf \"%.3f\", $tgone - $t0 }")" '
        !/^ *[0-9]/ { next }
        /block traffic at 9600$/ { in9600 = 1; header = ""; after = ""; next }
        in9600 && /loader entered/ { in9600 = 0 }
        !in9600 { next }
        /header: block/ { header = $0; after = ""; next }
        header != "" && after == "" { after = $0 }
        END {
            if (header == "") { print "FAIL\tno block of the unplugged update reached the emulator"; exit }
            sub(/^ */, "", header); sub(/^ */, "", after)
            split(after, a, " ")
            if (after != "" && a[1] + 0 <= gone + 0)
                printf "FAIL\tthe last block sent, \"%s\", was answered (\"%s\") before the adapter was gone (by %s s): cut between blocks\n", header, after, gone
            else
                printf "PASS\tthe last block sent, \"%s\", was %s the adapter was gone (by %s s)\n", header,
                    after == "" ? "never answered:" : sprintf("answered at %s s, after", a[1]), gone
        }' "$d/flash/COM1.log" 2>/dev/null)
    [ -n "$cut" ] || cut=$'FAIL\tthe emulator logged no session'
    local verdict=${cut%%$'\t'*} detail=${cut#*$'\t'} address
    address=$(printf '%s\n' "$detail" | sed -n 's/.*header: block [0-9]*, [0-9]* bytes at \(0x[0-9A-F]*\).*/\1/p' | head -n1)
    if [ "$verdict" = PASS ] && ! guest_data "$d" unplug-output | grep -qi "block at $address"; then
        verdict=FAIL
        detail="$detail; the failure record does not name the block at $address"
    fi
    report usb-unplug-midblock "$verdict" "$detail"
}

# --- the Debian guest: the station as a systemd service --------------------------------------
# Debian 12 booted with systemd as PID 1 from an ext4 disk: the package check's clean system
# (minbase, the same mirrors) with systemd-sysv, udev and the kit's .deb files built from this
# tree. Everything here writes files owned by the guest's users, so it needs root.
debian_cache=${KIT_CACHE_DIR:-/var/cache/serialkit}/debian
debian_timeout=${VM_DEBIAN_TIMEOUT:-1500}
# The adapter's name as udev makes it from QEMU's FTDI descriptors and serial number.
station_adapter=/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_${usb_serial}-if00-port0

# The kit's Debian packages, built as `make package` builds them, in the lane's folder: the
# package build folder stays, so a second run compiles only what changed.
build_packages() {
    # Named by what goes into them: the tracked and new files as they are now.
    local stamp
    stamp=$(cd "$root" && git ls-files -z --cached --others --exclude-standard |
        xargs -0 sha256sum 2>/dev/null | sha256sum | cut -c1-16)
    if [ "$(cat "$work/deb/tree.sha" 2>/dev/null)" = "$stamp" ]; then
        say "The kit's Debian packages in $work/deb are this tree's"
    else
        say "Building the kit's Debian packages in $work/deb (log: $work/deb.log)"
        package_build
        echo "$stamp" >"$work/deb/tree.sha"
    fi
    # Not the debug symbols' packages.
    local deb
    kit_debs=()
    for deb in "$work"/deb/*.deb; do [[ $deb == *-dbgsym_* ]] || kit_debs+=("$deb"); done
}
package_build() {
    rm -f "$work/deb/tree.sha"
    local src=$work/deb/serialkit
    # dpkg-buildflags maps the source folder away with -ffile-prefix-map. Without that flag the
    # compiler cache, which hashes paths relative to the clone, finds compiles made in another
    # clone; the guest does not need the debug information's paths.
    (cd "$root" && CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=true \
        DEB_CFLAGS_STRIP="-ffile-prefix-map=$src=." DEB_CXXFLAGS_STRIP="-ffile-prefix-map=$src=." \
        nice scripts/build-packages.sh "$work/deb" 2) >"$work/deb.log" 2>&1 ||
        { tail -n 30 "$work/deb.log"; exit 1; }
}

# The machine's own sources for bookworm, as the package check takes them (a local mirror or
# proxy is used then); mmdebstrap's default mirrors otherwise.
debian_mirrors() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        grep -qE "^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?[^[:space:]]+[[:space:]]+bookworm[[:space:]]|^Suites:(.*[[:space:]])?bookworm([[:space:]]|\$)" "$f" &&
            echo "$f"
    done
}

# The system without the kit: minbase, systemd-sysv, udev, kmod and every package the kit's
# packages depend on (apt installs those with them, then they are purged). A tarball in the
# package check's cache folder, named by a hash of what goes into it: the mirrors and the
# packages' Depends; apt's downloads are shared with the package check. Sets debian_base.
debian_base_tarball() {
    local mirrors=() names=() inside=() deb
    mapfile -t mirrors < <(debian_mirrors)
    for deb in "${kit_debs[@]}"; do
        names+=("$(dpkg-deb -f "$deb" Package)")
        inside+=("/tmp/kit/$(basename "$deb")")
    done
    local options=(--variant=minbase --include=systemd-sysv,udev,kmod
        --aptopt='APT::Install-Recommends "false"' --skip=essential/unlink)
    local key
    key=$( (printf '%s\n' "${options[@]}"; cat "${mirrors[@]}" /dev/null
        for deb in "${kit_debs[@]}"; do dpkg-deb -f "$deb" Package Pre-Depends Depends; done) |
        sha256sum | cut -c1-12)
    debian_base=$debian_cache/bookworm-station-$key.tar.zst
    [ -f "$debian_base" ] && return 0
    say "Making $(basename "$debian_base") with mmdebstrap (once; kept in $debian_cache)"
    local archives=$debian_cache/apt-archives tmp=$debian_base.tmp.tar.zst
    mkdir -p "$archives/partial"
    local t0=$SECONDS
    mmdebstrap --quiet "${options[@]}" \
        --setup-hook='mkdir -p "$1"/var/cache/apt/archives/' \
        --setup-hook="sync-in $archives /var/cache/apt/archives/" \
        --customize-hook='mkdir -p "$1"/tmp/kit' \
        --customize-hook="copy-in ${kit_debs[*]} /tmp/kit" \
        --customize-hook="chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ${inside[*]}" \
        --customize-hook="sync-out /var/cache/apt/archives $archives" \
        --customize-hook="chroot \"\$1\" dpkg --purge ${names[*]}" \
        --customize-hook='rm -rf "$1"/tmp/kit' \
        bookworm "$tmp" "${mirrors[@]}" >"$work/mmdebstrap.log" 2>&1 ||
        { rm -f "$tmp"; tail -n 30 "$work/mmdebstrap.log"; exit 1; }
    mv "$tmp" "$debian_base"
    # The system's own partial/ came out with it, owned by its _apt: the package check's
    # autopkgtest, which shares the folder, could not download into it.
    rm -rf "$archives/partial"
    mkdir -p "$archives/partial"
    find "$debian_cache" -maxdepth 1 -name 'bookworm-station-*.tar.zst' ! -name "$(basename "$debian_base")" -delete
    echo "   made in $((SECONDS - t0)) s"
}

# The guest's disk: the base with the kit's packages installed by dpkg, the kernel's modules,
# the station's settings file and the cases' service, written as ext4 with mke2fs -d.
build_debian_image() {
    local t0=$SECONDS
    build_packages
    echo "   packages ready in $((SECONDS - t0)) s"
    debian_base_tarball
    local t1=$SECONDS
    say "Writing the Debian guest's disk"
    local r=$work/debian-root
    rm -rf "$r" && mkdir -p "$r"
    tar -C "$r" --numeric-owner --zstd -xf "$debian_base"
    mkdir -p "$r/tmp/kit"
    cp "${kit_debs[@]}" "$r/tmp/kit/"
    chroot "$r" sh -c 'dpkg -i /tmp/kit/*.deb' >"$work/dpkg.log" 2>&1 || { tail -n 20 "$work/dpkg.log"; exit 1; }
    rm -rf "$r/tmp/kit"
    cp -a "$work"/kernel/rootfs/lib/modules "$r/usr/lib/"
    install -m 755 "$here/station-guest.sh" "$r/usr/local/sbin/station-guest"
    install -m 755 "$work/vmprobe" "$r/usr/local/bin/vmprobe"
    install -m 644 "$here/station-guest.service" "$r/etc/systemd/system/"
    ln -s ../station-guest.service "$r/etc/systemd/system/multi-user.target.wants/station-guest.service"
    # The console carries the cases' report: no login prompt on it.
    ln -s /dev/null "$r/etc/systemd/system/serial-getty@ttyS0.service"
    echo "/dev/vda / ext4 rw 0 1" >"$r/etc/fstab"
    echo station1 >"$r/etc/hostname"
    systemd-machine-id-setup --root="$r" >/dev/null 2>&1
    install -D -m 644 "$image" "$r/srv/firmware/demo-firmware.hex"
    mkdir -p "$r/etc/modemburn"
    cat >"$r/etc/modemburn/line1.conf" <<CONF
# Line 1: the adapter on the VM lane's USB port, by its serial number.
device = "$station_adapter"
image = /srv/firmware/demo-firmware.hex
rate = 115200
CONF
    local size
    size=$(($(du -sm "$r" | cut -f1) + 256))
    rm -f "$work/debian.ext4"
    truncate -s "${size}M" "$work/debian.ext4"
    mke2fs -q -t ext4 -L station1 -d "$r" "$work/debian.ext4"
    rm -rf "$r"
    echo "   disk written in $((SECONDS - t1)) s (${size} MB)"

    # Its initramfs: busybox loads the disk's and file system's modules and hands over.
    local i=$work/debian-initramfs
    rm -rf "$i" && mkdir -p "$i"/{bin,modules,proc,sys,dev}
    cp /bin/busybox "$i/bin/busybox"
    local applet
    for applet in sh mount umount insmod usleep mkdir cat switch_root poweroff echo; do
        ln -s busybox "$i/bin/$applet"
    done
    cp "$work"/kernel/boot-modules/*.ko "$i/modules/"
    cp "$work/kernel/boot-modules.order" "$i/"
    install -m 755 "$here/debian-boot.sh" "$i/init"
    (cd "$i" && find . | cpio -o -H newc --quiet) >"$work/debian-initramfs.cpio"
    image_seconds=$((SECONDS - t0))
}

# One boot of the Debian guest, in the foreground until QEMU ends, with the host's part played
# meanwhile (debian_steps). Console: d/console-N.log.
debian_boot() {  # n qemu-options...
    local d=$work/run-debian n=$1
    shift
    rm -f "$d/mon.in" "$d/mon.out"
    mkfifo "$d/mon.in" "$d/mon.out"
    cat "$d/mon.out" >>"$d/monitor.log" &
    # -no-reboot: a reboot ends QEMU and the host starts the machine again, as firmware would; a
    # warm reset under TCG left the new kernel hanging in a soft lockup. A panic halts the guest
    # until the timeout.
    timeout "$debian_timeout" qemu-system-x86_64 -accel tcg -cpu max -m 512 -smp 1 -nodefaults \
        -display none -no-reboot -kernel "$work/kernel/vmlinuz" -initrd "$work/debian-initramfs.cpio" \
        -append "console=ttyS0 quiet loglevel=3 panic=0 no_timer_check systemd.show_status=0" \
        -drive "file=$work/debian.ext4,if=virtio,format=raw" \
        -serial "file:$d/console-$n.log" -monitor "pipe:$d/mon" \
        -device qemu-xhci,id=xhci -chardev "serial,id=u1,path=$sim_pts" "$@" >>"$d/qemu.log" 2>&1 &
    debian_qemu=$!
    echo "qemu-$n $(date +%s.%N)" >>"$d/host-events.log"
    debian_steps "$debian_qemu" "$d/console-$n.log" "$n"
    wait "$debian_qemu" || true
}

# Plays the host's part while a boot runs: each step once, when the guest asks for it (plug-N,
# unplug-N; flash-N keeps the emulator's flash as it is then).
debian_steps() {  # qemu-pid console boot
    local d=$work/run-debian step
    while kill -0 "$1" 2>/dev/null; do
        [ -f "$2" ] || { sleep 0.05; continue; }
        if ! grep -q "^up-$3 " "$d/host-events.log" && grep -q '^VMDATA boot-' "$2"; then
            echo "up-$3 $(date +%s.%N)" >>"$d/host-events.log"
        fi
        for step in $(tr -d '\r' <"$2" | sed -n 's/^VMSTEP \([a-z]*-[0-9]*\)$/\1/p'); do
            grep -q "^$step " "$d/host-events.log" && continue
            case $step in
            plug-*) monitor "$d" "device_add usb-serial,chardev=u1,id=usbser0,bus=xhci.0,serial=$usb_serial" ;;
            unplug-*) monitor "$d" "device_del usbser0" ;;
            flash-*) cp "$d/flash/COM1.bin" "$d/$step.bin" 2>/dev/null || true ;;
            esac
            echo "$step $(date +%s.%N)" >>"$d/host-events.log"
        done
        sleep 0.05
    done
}

# Both boots, in the background (debian_pid): the first without the adapter, which the guest
# has plugged in when it wants it; the second, after the guest's reboot, with the adapter
# plugged in as the first left it.
debian_guest() {
    local d=$work/run-debian
    rm -rf "$d" && mkdir -p "$d"
    start_modemsim "$d" --pace --block-timeout 300
    echo "modemsim $(date +%s.%N)" >"$d/host-events.log"
    debian_started=$SECONDS
    (
        trap 'kill "$debian_qemu" 2>/dev/null; exit 1' TERM
        debian_boot 1
        if tr -d '\r' <"$d/console-1.log" | grep -q '^VMSTEP reboot$'; then
            debian_boot 2 -device "usb-serial,chardev=u1,id=usbser0,bus=xhci.0,serial=$usb_serial"
        fi
        cat "$d"/console-*.log >"$d/console.log"
    ) &
    debian_pid=$!
    pids+=("$debian_pid")
}

debian_check() {
    local d=$work/run-debian size n name
    guest_results "$d"
    size=$(stat -c %s "$work/expected.bin")
    for n in 1 6; do
        name=service-flash
        [ $n = 1 ] || name=service-flash-reboot
        if [ -f "$d/flash-$n.bin" ] && cmp -s -n "$size" "$d/flash-$n.bin" "$work/expected.bin"; then
            report "$name" PASS "the emulator's flash equals the image ($size bytes)"
        else
            report "$name" FAIL "the emulator's flash differs from the image or was never kept"
        fi
    done
    # Boot times: from QEMU's start to the cases' first line (host clock), and systemd's own count.
    local boot
    for n in 1 2; do
        boot=$(awk -v n=$n '$1 == "qemu-" n { s = $2 } $1 == "up-" n { u = $2 }
            END { if (s && u) printf "%.0f s", u - s; else print "unknown" }' "$d/host-events.log")
        echo "      (boot $n: $boot to the cases; $(guest_data "$d" boot-$n | sed 's/^Startup finished in //'))"
    done
    echo "      (system state at the cases' start: $(guest_data "$d" system-state); /dev/serial/by-id: $(guest_data "$d" by-id))"
}

wait_guest() {  # pid dir
    wait "$1" || true
    grep -q '^VMDONE' "$2/console.log" 2>/dev/null ||
        report "$(basename "$2")" FAIL "the guest did not finish (see $2/console.log, qemu.log)"
}

# VM_GUESTS picks guests (default all: usb uart scanner debian), e.g. VM_GUESTS=debian.
guests=" ${VM_GUESTS:-usb uart scanner debian} "
wanted() { [[ $guests == *" $1 "* ]]; }

main() {
    mkdir -p "$work"
    local t0=$SECONDS
    build_programs
    fetch_kernel
    build_initramfs
    expected_flash
    # The Debian guest's disk keeps files of its users: only root can write them. Elsewhere the
    # guest is left out with one line, but CI, which must run every case, fails.
    if wanted debian && [ "$(id -u)" -ne 0 ]; then
        if [ "${CI:-}" = true ]; then
            report debian-guest FAIL "its disk holds files of the guest's users: run as root"
        else
            echo "SKIP  the Debian guest: its disk holds files of the guest's users; run as root to include it"
        fi
        guests=${guests/ debian / }
    fi
    wanted debian && build_debian_image
    say "Guests' images ready after $((SECONDS - t0)) s${image_seconds:+ (the Debian guest: $image_seconds s)}"
    t0=$SECONDS
    if wanted usb || wanted uart; then
        say "Booting the USB guest and the 8250 guest"
        wanted usb && usb_guest
        wanted uart && uart_guest
        wanted usb && usb_drive
        wanted usb && wait_guest "$usb_qemu" "$work/run-usb"
        wanted uart && { wait_guest "$uart_qemu" "$work/run-uart"; kill "$uart_sim" 2>/dev/null || true; }
    fi
    if wanted scanner || wanted debian; then
        say "Booting the scanner guest and the Debian guest (systemd; its cases take minutes)"
        wanted scanner && scanner_guest
        wanted debian && debian_guest
        wanted scanner && wait_guest "$scanner_qemu" "$work/run-scanner"
        wanted debian && wait_guest "$debian_pid" "$work/run-debian"
        wanted debian && echo "   the Debian guest ran $((SECONDS - debian_started)) s"
    fi
    sleep 0.3
    say "Results (guests took $((SECONDS - t0)) s)"
    wanted uart && uart_check
    wanted scanner && scanner_check
    wanted usb && usb_check
    wanted debian && debian_check
    if [ $failures -ne 0 ]; then
        echo "vmtest: $failures case(s) FAILED (guest consoles in $work/run-*/console.log)"
        exit 1
    fi
    echo "vmtest: all cases passed"
}

main
