#!/bin/sh
# Checks the fernquill-helpers package on the system it runs in, from installation to purge.
# Meant for a throw-away root without systemd (the package test's sandbox, a fresh chroot):
# it installs, runs and purges the package there, as root.
#
#   check_installation.sh dpkg|apt PACKAGE.deb [CLIENT]
#
# dpkg installs with dpkg -i (the dependencies must be there); apt installs with
# apt-get install ./PACKAGE.deb, which fetches them. CLIENT is a client of the daemon signed
# for it (CLIENT.minisig beside it, both in root-owned folders): with it the daemon holds the
# machine awake and is then killed, so that removal and purge meet what a killed daemon leaves
# behind. Prints "ok ..." or "FAILED ..." for each check, the package tools' log when a check
# failed, and last "N passed, M failed"; exits 1 when a check failed.
set -u
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
DEBIAN_FRONTEND=noninteractive
export PATH DEBIAN_FRONTEND

if [ $# -lt 2 ] || { [ "$1" != dpkg ] && [ "$1" != apt ]; }; then
  echo "usage: check_installation.sh dpkg|apt PACKAGE.deb [CLIENT]" >&2
  exit 2
fi
installer=$1 deb=$2 client=${3:-}
package=fernquill-helpers
socket=/var/run/com.fernquill.power.sock
state_dir="/Library/Application Support/FernQuill"
log=/tmp/fq-package.log
passed=0 failed=0
: >"$log"

pass() { passed=$((passed + 1)); echo "ok $1"; }
fail() { failed=$((failed + 1)); echo "FAILED $1"; }
# check DESCRIPTION COMMAND...: the command succeeds.
check() {
  description=$1
  shift
  if "$@" >/dev/null 2>&1; then pass "$description"; else fail "$description"; fi
}
# same DESCRIPTION EXPECTED ACTUAL
same() {
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: expected '$2', got '$3'"; fi
}
exists() { [ -e "$1" ] || [ -L "$1" ]; }
absent() { ! exists "$1"; }

# What the package installs, and what its maintainer scripts add.
files="/usr/libexec/fernquill/FernQuillVoice /usr/libexec/fernquill/FernQuillVoice.minisig
/usr/libexec/fernquill/FernQuillPower /usr/libexec/fernquill/FernQuillPower.minisig
/usr/bin/FernQuillPower /usr/bin/pmset /usr/lib/systemd/system/fernquill-power.service
/usr/share/man/man1/FernQuillVoice.1.gz /usr/share/man/man1/FernQuillPower.1.gz
/usr/share/man/man1/pmset.1.gz /usr/share/doc/$package/copyright /usr/share/doc/$package/changelog.gz
/usr/libexec/fernquill/fernquill /usr/libexec/fernquill/fernquill.minisig /usr/bin/fernquill
/usr/share/applications/fernquill.desktop /usr/share/icons/hicolor/scalable/apps/fernquill.svg
/usr/share/man/man1/fernquill.1.gz"
enabled_link=/etc/systemd/system/multi-user.target.wants/fernquill-power.service
enablement=/var/lib/systemd/deb-systemd-helper-enabled/fernquill-power.service.dsh-also

# Installation.
if [ "$installer" = apt ]; then
  apt-get install -y "$deb" >>"$log" 2>&1
else
  dpkg -i "$deb" >>"$log" 2>&1
fi
same "installs" 0 "$?"
for file in $files; do check "installs $file" exists "$file"; done
check "the voice tool is not on the search path" test -z "$(command -v FernQuillVoice)"
same "FernQuillPower on the search path is the installed daemon" /usr/libexec/fernquill/FernQuillPower \
  "$(readlink -f "$(command -v FernQuillPower)")"
if command -v deb-systemd-helper >/dev/null; then
  same "enables the unit" /usr/lib/systemd/system/fernquill-power.service "$(readlink -f "$enabled_link")"
fi
daemon_path=$(sed -n 's/^ExecStart=\([^ ]*\) daemon$/\1/p' /usr/lib/systemd/system/fernquill-power.service)
same "the unit starts the installed daemon" /usr/libexec/fernquill/FernQuillPower "$(readlink -f "$daemon_path")"

# The programs run.
status=$(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR \
  /usr/libexec/fernquill/FernQuillVoice status 2>/tmp/voice.err)
same "status runs" '0 {"accessibility":"denied","microphone":"allowed","speech":"allowed"}' "$? $status"
same "status writes nothing to standard error" "" "$(cat /tmp/voice.err)"
check "the dictation client runs" fernquill --version
probe=$(FernQuillPower probe)
same "probe runs" 0 "$?"
case $probe in *'"onBattery":'*) pass "probe reports the power source" ;; *) fail "probe reports the power source: $probe" ;; esac

rm -f /tmp/daemon.err && mkfifo /tmp/daemon.err
FernQuillPower daemon 2>/tmp/daemon.err &
daemon=$!
exec 8</tmp/daemon.err
started=
while read -r line <&8; do
  started="$started$line"
  case $line in *'listening on'* | *'could not'* | *'too long'*) break ;; esac
done
same "the daemon starts" "FernQuillPower: listening on $socket" "$started"
if [ -n "$client" ]; then
  rm -f /tmp/hold.in /tmp/hold.out && mkfifo /tmp/hold.in /tmp/hold.out
  "$client" "$socket" HOLD --wait </tmp/hold.in >/tmp/hold.out &
  exec 9>/tmp/hold.in 7</tmp/hold.out
  read -r reply <&7
  same "the daemon serves its signed client" "OK held" "$reply"
  same "the hold disables sleep" 1 "$(pmset -g | sed -n 's/^ *SleepDisabled[[:space:]]*//p')"
  check "the hold is recorded" test -f "$state_dir/power-hold.json"
  kill -KILL "$daemon"
  wait "$daemon" 2>/dev/null
  exec 9>&- 7<&-
  same "a killed daemon leaves sleep disabled" 1 "$(pmset -g | sed -n 's/^ *SleepDisabled[[:space:]]*//p')"
else
  kill -TERM "$daemon"
  wait "$daemon"
  same "the daemon stops on SIGTERM" 0 "$?"
fi
exec 8<&-

# Removal and purge take away what is the package's and leave the rest: another program's
# drop-in keeps its folder, while the daemon's folders go.
mkdir -p /run/systemd/sleep.conf.d
echo "[Sleep]" >/run/systemd/sleep.conf.d/90-other.conf
dpkg --remove "$package" >>"$log" 2>&1
same "removes" 0 "$?"
check "removal allows sleep again" absent /run/systemd/sleep.conf.d/50-fernquill-disablesleep.conf
check "removal allows the lid again" absent /run/systemd/logind.conf.d/50-fernquill-disablesleep.conf
dpkg --purge "$package" >>"$log" 2>&1
same "purges" 0 "$?"
for path in $files "$enabled_link" "$enablement" /usr/libexec/fernquill /var/lib/dpkg/info/$package.list \
  "$state_dir" /Library /run/systemd/logind.conf.d; do
  check "purge leaves no $path" absent "$path"
done
check "purge keeps another program's drop-in" test -f /run/systemd/sleep.conf.d/90-other.conf
same "the package is gone" "" "$(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null | grep -v not-installed)"

if [ "$failed" -gt 0 ]; then
  echo "--- package tools' log"
  cat "$log"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
