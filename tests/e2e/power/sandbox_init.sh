#!/bin/sh
# Runs as PID 1 of fresh mount and PID namespaces (unshare --mount --pid --fork). Builds a root
# that is an overlay of the host's root with its upper layer in memory, with its own /proc,
# /run and the host's /dev and /sys, copies the staged installation into it, and goes on as a
# shell in it that reads its commands from standard input. Every write lands in memory, so
# nothing reaches the host, and everything ends with this process.
#
# The new root is entered with pivot_root, not chroot: the kernel refuses user namespaces to a
# chrooted process, and the attacks run in the sandbox include one from a user namespace.
#   sandbox_init.sh STAGING [HOST_PATH...]   HOST_PATHs are made visible if they lie on
#                                            another file system than /
set -eu
staging=$1
shift
mount -t tmpfs -o mode=0755 fq-sandbox /run
mkdir /run/upper /run/work /run/root
mount -t overlay -o lowerdir=/,upperdir=/run/upper,workdir=/run/work fq-sandbox /run/root
mount -t proc proc /run/root/proc
mount --rbind /dev /run/root/dev
mount --rbind /sys /run/root/sys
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
exec chroot . /bin/sh -c 'umount -l /.old-root && rmdir /.old-root && exec /bin/sh -s'
