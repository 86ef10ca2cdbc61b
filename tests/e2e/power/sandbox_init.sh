#!/bin/sh
# Runs as PID 1 of fresh mount and PID namespaces (unshare --mount --pid --fork). Builds a root
# that is an overlay of the host's root with its upper layer in memory, with its own /proc,
# /run and the host's /dev and /sys, copies the staged installation into it, and goes on as a
# shell in it that reads its commands from standard input. Every write lands in memory, so
# nothing reaches the host, and everything ends with this process.
#
# The new root is entered with pivot_root, not chroot: the kernel refuses user namespaces to a
# chrooted process, and the attacks run in the sandbox include one from a user namespace.
#
# With --systemd (and a fresh cgroup namespace: unshare --cgroup), systemd is PID 1 instead of
# the shell and starts the staged fernquill-power.service; commands then run in a shell that
# enters the namespaces (nsenter). /sys is read-only there, as in a container, and the cgroup
# file systems are mounted afresh, so systemd sees only its own namespace's part of them.
#   sandbox_init.sh [--systemd] STAGING [HOST_PATH...]   HOST_PATHs are made visible if they
#                                                        lie on another file system than /
set -eu
systemd=no
if [ "$1" = --systemd ]; then
  systemd=yes
  shift
fi
staging=$1
shift
mount -t tmpfs -o mode=0755 fq-sandbox /run
mkdir /run/upper /run/work /run/root
mount -t overlay -o lowerdir=/,upperdir=/run/upper,workdir=/run/work fq-sandbox /run/root
mount -t proc proc /run/root/proc
mount --rbind /dev /run/root/dev
if [ $systemd = yes ]; then
  mount -t sysfs -o ro sysfs /run/root/sys
  mount -t tmpfs -o mode=0755 fq-sandbox-cgroup /run/root/sys/fs/cgroup
  if [ -e /sys/fs/cgroup/cgroup.controllers ]; then
    mount -t cgroup2 cgroup2 /run/root/sys/fs/cgroup
  else
    mkdir /run/root/sys/fs/cgroup/systemd /run/root/sys/fs/cgroup/unified
    mount -t cgroup -o none,name=systemd cgroup /run/root/sys/fs/cgroup/systemd
    mount -t cgroup2 cgroup2 /run/root/sys/fs/cgroup/unified
  fi
else
  mount --rbind /sys /run/root/sys
fi
mount -t tmpfs -o mode=0755 fq-sandbox-run /run/root/run
for path in "$@"; do
  if [ "$(stat -c %d "$path")" != "$(stat -c %d /)" ]; then
    mkdir -p "/run/root$path"
    mount --rbind "$path" "/run/root$path"
  fi
done
cp -a "$staging/." /run/root/
cd /run/root
mkdir .old-root
pivot_root . .old-root
if [ $systemd = yes ]; then
  exec chroot . /bin/sh -c 'umount -l /.old-root && rmdir /.old-root &&
    exec env container=fq-sandbox /lib/systemd/systemd --system --unit=fernquill-power.service --show-status=no'
fi
exec chroot . /bin/sh -c 'umount -l /.old-root && rmdir /.old-root && exec /bin/sh -s'
