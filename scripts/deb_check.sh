#!/usr/bin/env bash
# make deb-check: the two packages as a user gets them. lintian finds no error in either; the
# service package's dependencies hold no Qt, X11 or GL library. The service package is installed
# alone (the window's package removed first): the installed tesseld answers --version, polls the
# installed tessel-sim, stops in order on SIGTERM, and on a user's first start makes the program
# folder in the user's data folder; its systemd units verify, and their sandbox rates at most
# 2.0 in systemd-analyze security. The service runs as the package's user tessel, on a folder
# set up as the README says, and a NUT client logs in. Then the window's package is installed
# beside it and answers --version without a display.
set -euo pipefail
cd "$(dirname "$0")/.."

daemon_deb=$(ls -t build/tesseld_*.deb 2>/dev/null | head -1)
window_deb=$(ls -t build/tessel_*.deb 2>/dev/null | head -1)
[ -n "$daemon_deb" ] && [ -n "$window_deb" ] || { echo "no packages in build/: run make deb" >&2; exit 1; }
for deb in "$daemon_deb" "$window_deb"; do
  lintian --fail-on error --suppress-tags initial-upload-closes-no-bugs "$deb"
done

depends=$(dpkg-deb -f "$daemon_deb" Depends)
echo "tesseld depends on: $depends"
if grep -Eiq 'qt|libx|libgl|libegl|libxcb|libxkb|fontconfig|freetype|libwayland' <<< "$depends"; then
  echo "the service package depends on a GUI, X11 or GL library" >&2
  exit 1
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
apt_get() { $SUDO env DEBIAN_FRONTEND=noninteractive apt-get "$@" > /dev/null; }
# The service alone: whatever an earlier check left installed goes first.
apt_get remove -y tessel tesseld 2> /dev/null || true
apt_get install -y --no-install-recommends "./$daemon_deb"
echo "installed: $(dpkg-query -W -f='${Package} ${Version}' tesseld)"
if dpkg-query -W -f='${Status}' tessel 2> /dev/null | grep -q "ok installed"; then
  echo "installing tesseld brought the window's package along" >&2
  exit 1
fi

env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/tesseld --version
man -w tesseld tessel-sim > /dev/null
systemd-analyze verify /lib/systemd/system/tessel.service
systemd-analyze verify /lib/systemd/system/tessel@line1.service
for unit in tessel.service tessel@.service; do
  exposure=$(systemd-analyze security --offline=yes "/lib/systemd/system/$unit" |
    sed -n 's/^.*Overall exposure level for .*: \([0-9.]*\) .*$/\1/p')
  echo "exposure of $unit: ${exposure:-unknown} (at most 2.0)"
  awk -v e="$exposure" 'BEGIN { exit !(e != "" && e + 0 <= 2.0) }' ||
    { echo "$unit is sandboxed less than it should be" >&2; exit 1; }
done
id -nG tessel | grep -qw dialout || { echo "the package made no user tessel in dialout" >&2; exit 1; }

work=$(mktemp -d)
chmod 711 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# The service's user, as the unit runs it (setpriv execs: signals reach the program itself).
as_tessel() { setpriv --reuid=tessel --regid=tessel --init-groups "$@"; }

# One Modbus unit at address 1 on a pseudo-terminal of the service's user, and a program folder
# set up as the README tells the administrator: owned by tessel, the users file 0600, the port and
# the unit named by root with the installed tesseld's own options.
# The link to the line goes into a folder of the sim's user: it may not write into $work.
install -d -o tessel -g tessel -m 0700 "$work/line"
as_tessel /usr/bin/tessel-sim --protocol 2 --addr 1 --link "$work/line/ttyUPS" --no-commands \
  > "$work/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/line/ttyUPS" ] && break; sleep 0.1; done
[ -e "$work/line/ttyUPS" ] || { echo "tessel-sim did not start:"; cat "$work/sim.log"; exit 1; }
home="$work/home"
install -d -o tessel -g tessel -m 0700 "$home" "$home/Record"
nut_port=$((20000 + RANDOM % 20000))
printf '[NutServer]\nEnabled=1\nPort=%s\n' "$nut_port" > "$work/UserParaIni.ini"
printf '[monuser]\n  password = "choose one"\n  upsmon primary\n' > "$work/upsd.users"
install -o tessel -g tessel -m 0600 "$work/UserParaIni.ini" "$home/"
install -o tessel -g tessel -m 0600 "$work/upsd.users" "$home/"
/usr/bin/tesseld --home "$home" --port "$work/line/ttyUPS" --protocol 2 --add 1 UPS-1
/usr/bin/tesseld --home "$home" --units | grep -q "UPS-1" ||
  { echo "the installed tesseld did not list the unit it added" >&2; exit 1; }
[ "$(stat -c %U "$home/UserParaIni.ini" "$home/Record/TreeNode.dat" | sort -u)" = tessel ] ||
  { echo "the files root wrote do not belong to the service's user:"; ls -l "$home" "$home/Record"; exit 1; } >&2
for doc in README.md.gz examples/UserParaIni.ini examples/upsd.users; do
  [ -f "/usr/share/doc/tesseld/$doc" ] || { echo "the package lacks /usr/share/doc/tesseld/$doc" >&2; exit 1; }
done

env -u DISPLAY -u WAYLAND_DISPLAY setpriv --reuid=tessel --regid=tessel --init-groups \
  /usr/bin/tesseld --home "$home" > "$work/tesseld.log" 2>&1 &
monitor=$!
for _ in $(seq 150); do grep -q "addr=1 fc=4" "$work/sim.log" && break; sleep 0.1; done
for _ in $(seq 100); do grep -q "NUT server listening" "$work/tesseld.log" && break; sleep 0.1; done
# A client of the network server logs in with the user of the file copied in.
exec 3<> "/dev/tcp/127.0.0.1/$nut_port" ||
  { echo "the installed service does not serve NUT clients:"; cat "$work/tesseld.log"; exit 1; } >&2
printf 'USERNAME monuser\nPASSWORD choose one\nLOGIN ups1\nLOGOUT\n' >&3
nut_reply=$(timeout 5 cat <&3 || true)
exec 3<&-
echo "NUT conversation: $(tr '\n' '|' <<< "$nut_reply")"
[ "$(sed -n 3p <<< "$nut_reply")" = OK ] ||
  { echo "a NUT client could not log in:"; cat "$work/tesseld.log"; exit 1; } >&2
sleep 2
kill -TERM "$monitor"
status=0
wait "$monitor" || status=$?
cat "$work/tesseld.log"
[ "$status" -eq 0 ] || { echo "the installed service ended with status $status" >&2; exit 1; }
grep -q "addr=1 fc=4 reg=30001 count=14 answered" "$work/sim.log" ||
  { echo "the installed service did not poll the unit:"; cat "$work/sim.log"; exit 1; } >&2
grep -q "Monitor software is closed" "$work/tesseld.log" ||
  { echo "the installed service did not stop in order" >&2; exit 1; }
[ -s "$home/Record/EventLog.dat" ] || { echo "no event log was written" >&2; exit 1; }

# First start of a user with nothing set up: the program folder goes to the user's data folder.
user="$work/user"
mkdir -p "$user"
env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_DATA_HOME -u TESSEL_HOME HOME="$user" \
  /usr/bin/tesseld > "$work/first.log" 2>&1 &
first=$!
for _ in $(seq 100); do [ -s "$user/.local/share/tessel/Record/EventLog.dat" ] && break; sleep 0.1; done
kill -TERM "$first"
wait "$first" || { echo "the first start failed:"; cat "$work/first.log"; exit 1; } >&2
[ -s "$user/.local/share/tessel/Record/EventLog.dat" ] ||
  { echo "the first start made no program folder:"; cat "$work/first.log"; exit 1; } >&2

# The window's package beside it.
apt_get install -y --no-install-recommends "./$window_deb"
echo "installed: $(dpkg-query -W -f='${Package} ${Version}' tessel)"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/tessel --version
man -w tessel > /dev/null
echo "package check passed: $daemon_deb $window_deb"
