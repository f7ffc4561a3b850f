#!/bin/sh
# /init of the Debian guest's initramfs (busybox): Debian's kernel has ext4 and virtio_blk as
# modules, so they are loaded here, the root file system (the first virtio disk) is mounted and
# systemd takes over as PID 1.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /boot-modules.order); do insmod /modules/"$m" || echo "insmod $m failed"; done
# The disk's node comes once the driver has probed it.
i=0
while [ ! -b /dev/vda ] && [ $i -lt 300 ]; do
    usleep 100000
    i=$((i + 1))
done
mkdir -p /root
if ! mount -t ext4 -o rw /dev/vda /root; then
    echo "VMRESULT debian-boot FAIL the root file system /dev/vda could not be mounted"
    echo "VMDONE"
    poweroff -f
fi
umount /proc /sys
mount --move /dev /root/dev
exec switch_root /root /sbin/init
