#!/usr/bin/env bash
# The package's maintainer scripts, run as dpkg runs them, in a mount
# namespace of their own where /var/lib, /etc/systemd/system and
# /run/systemd are scratch directories (systemd looks as if it runs),
# /etc/passwd and /etc/group scratch copies, and adduser, systemctl and
# deb-systemd-invoke stand-ins that log their arguments (adduser adds the
# user tovrank, with an id no one else has, to those copies): install,
# upgrade, remove and purge, each against the calls it makes, what it says
# and the files it leaves, owner and mode. Then a station user who races
# postinst to have it change a file outside the station.
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || { echo "skipped: needs root for a mount namespace"; exit 77; }
  command -v unshare >/dev/null || { echo "skipped: needs unshare (util-linux)"; exit 77; }
  exec unshare -m --propagation private bash "$source/tests/package/maintainer_test.sh" --inside
fi
. "$source/tests/package/lib.sh"
scratch_dir maintainer
scripts=$source/packaging/debian

for dir in varlib systemd-system run-systemd/system stubs; do mkdir -p "$scratch/$dir"; done
mount --bind "$scratch/varlib" /var/lib
mount --bind "$scratch/systemd-system" /etc/systemd/system
mount --bind "$scratch/run-systemd" /run/systemd

# The first id from 64990 down that neither file has, user and group alike.
id=64990
while cut -d: -f3 /etc/passwd /etc/group | grep -qx $id; do id=$((id - 1)); done
for file in passwd group; do
  grep -v '^tovrank:' /etc/$file >"$scratch/$file"
  mount --bind "$scratch/$file" /etc/$file
done

export STUB_LOG=$scratch/calls STUB_ID=$id
stub() {
  printf '#!/bin/sh\n%s\n' "$2" >"$scratch/stubs/$1"
  chmod 755 "$scratch/stubs/$1"
}
stub adduser 'echo "adduser $*" >>"$STUB_LOG"
echo "tovrank:x:$STUB_ID:$STUB_ID::/var/lib/tovrank:/usr/sbin/nologin" >>/etc/passwd
echo "tovrank:x:$STUB_ID:" >>/etc/group'
stub systemctl 'echo "systemctl $*" >>"$STUB_LOG"'
stub deb-systemd-invoke 'echo "deb-systemd-invoke $*" >>"$STUB_LOG"'
export PATH=$scratch/stubs:/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C

# run WHAT "SCRIPT ARGS" "CALLS" "FILES" ["OUTPUT" [EXIT]]: the script's
# exit code (default 0), its calls, one a line, the files under
# /var/lib/tovrank (type, owner, mode, path, link target) and what it
# printed, standard output and error together (default nothing).
run() {
  local what=$1 script=$2 calls=$3 files=$4 code=0
  : >"$STUB_LOG"
  # shellcheck disable=SC2086
  sh "$scripts/"$script >"$scratch/out" 2>&1 || code=$?
  expect_same "$what: exit code" "${6:-0}" "$code"
  expect_same "$what: output" "${5:-}" "$(cat "$scratch/out")"
  expect_same "$what: calls" "$calls" "$(cat "$STUB_LOG")"
  expect_same "$what: files" "$(LC_ALL=C sort -k4 <<<"$files" | sed '/^$/d')" "$(station_files)"
}

station_files() {
  find /var/lib/tovrank -printf '%y %u:%g %m %p %l\n' 2>/dev/null | sed 's/ $//' | LC_ALL=C sort -k4
}

layout="d tovrank:tovrank 750 /var/lib/tovrank
d tovrank:tovrank 755 /var/lib/tovrank/export
d tovrank:tovrank 755 /var/lib/tovrank/outbox
l tovrank:tovrank 777 /var/lib/tovrank/tovrank.cfg /etc/tovrank/tovrank.cfg"
first_steps="tovrank: not started yet. Edit /etc/tovrank/tovrank.cfg first: its callsign
is the placeholder N0CALL (the directories: /usr/share/doc/tovrank/docs/station-guide.md).
Then start the service: systemctl enable --now tovrank"
user_kept="tovrank: the system user tovrank kept, as files it owns may remain; deluser --system tovrank removes it"

run "first install" "postinst configure" "adduser --system --group --quiet --home /var/lib/tovrank --no-create-home tovrank
systemctl --system daemon-reload" "$layout" "$first_steps"

# The station's own files stay, the service is restarted if it runs.
touch /var/lib/tovrank/tovrank.dat /var/lib/tovrank/tovrank-batch.lock
chown tovrank:tovrank /var/lib/tovrank/tovrank.dat /var/lib/tovrank/tovrank-batch.lock
chmod 600 /var/lib/tovrank/tovrank.dat /var/lib/tovrank/tovrank-batch.lock
layout+="
f tovrank:tovrank 600 /var/lib/tovrank/tovrank-batch.lock
f tovrank:tovrank 600 /var/lib/tovrank/tovrank.dat"
run "upgrade, prerm" "prerm upgrade 2.26-1" "" "$layout"
run "upgrade, postinst" "postinst configure 2.26-1" "systemctl --system daemon-reload
deb-systemd-invoke try-restart tovrank.service tovrank-upload.service tovrank-import.service tovrank-download.service" "$layout"

run "remove, prerm" "prerm remove" "deb-systemd-invoke stop tovrank.service tovrank-upload.service tovrank-import.service tovrank-download.service" "$layout"
run "remove, postrm" "postrm remove" "systemctl --system daemon-reload" "$layout"

# Purge keeps a message still waiting, and the directory that holds it,
# and says so.
mkdir -p /etc/systemd/system/multi-user.target.wants
ln -s /usr/lib/systemd/system/tovrank.service /etc/systemd/system/multi-user.target.wants/tovrank.service
ln -s /usr/lib/systemd/system/tovrank-upload.service \
  /etc/systemd/system/multi-user.target.wants/tovrank-upload.service
mkdir -p /var/lib/tovrank-upload/outbox-1-2 /var/lib/tovrank-import
touch /var/lib/tovrank-upload/outbox-1-2/state /var/lib/tovrank-import/imported
touch /var/lib/tovrank/outbox/FF1301T1.OUT /var/lib/tovrank/outbox/.tovrank-upload.state \
  /var/lib/tovrank/outbox/.tovrank-upload.lock /var/lib/tovrank/tovrank-batch.state
# What the operator added stays, and is said with how to remove it: a
# drop-in and a group membership.
mkdir -p /etc/systemd/system/tovrank.service.d
printf '[Service]\n# the BBS\nEnvironment=TOVRANK_DRIVE_E=/var/ax25/fbb/mail/export\n' \
  >/etc/systemd/system/tovrank.service.d/override.conf
echo "tovrank-test-ax25:x:$((id - 1)):pi,tovrank" >>/etc/group
drop_in="/etc/systemd/system/tovrank.service.d/override.conf"
run "purge, an upload waiting" "postrm purge" "systemctl --system daemon-reload" \
  "d tovrank:tovrank 750 /var/lib/tovrank
d tovrank:tovrank 755 /var/lib/tovrank/outbox
f root:root 644 /var/lib/tovrank/outbox/FF1301T1.OUT" \
  "tovrank: /var/lib/tovrank/outbox kept: it is not empty
tovrank: /var/lib/tovrank kept: it is not empty
$user_kept
tovrank: the user tovrank is still in the group(s) tovrank-test-ax25; deluser --system tovrank removes it from them too
tovrank: the group tovrank kept; delgroup --system tovrank removes it
tovrank: $drop_in kept (rm $drop_in removes it):
tovrank:   Environment=TOVRANK_DRIVE_E=/var/ax25/fbb/mail/export
tovrank: /etc/systemd/system/tovrank.service.d kept: rm -r /etc/systemd/system/tovrank.service.d removes it"
for unit in tovrank.service tovrank-upload.service tovrank-import.service tovrank-download.service; do
  [ ! -e /etc/systemd/system/multi-user.target.wants/$unit ] &&
    [ ! -L /etc/systemd/system/multi-user.target.wants/$unit ] ||
    fail "purge left the enablement link of $unit"
done
[ ! -e /var/lib/tovrank-upload ] && [ ! -e /var/lib/tovrank-import ] ||
  fail "purge left the services' state directories"
rm /var/lib/tovrank/outbox/FF1301T1.OUT
# /etc/group is a mount: rewritten in place.
grep -v '^tovrank-test-ax25:' /etc/group >"$scratch/group.new"
cat "$scratch/group.new" >/etc/group
rm -r /etc/systemd/system/tovrank.service.d
run "purge, nothing waiting" "postrm purge" "systemctl --system daemon-reload" "" "$user_kept
tovrank: the group tovrank kept; delgroup --system tovrank removes it"

# A reinstall finds the user; a tovrank.cfg the operator put in place of
# the link, in a station directory made by hand, is kept.
install -d -o tovrank -g tovrank -m 0700 /var/lib/tovrank
echo "station's own" >/var/lib/tovrank/tovrank.cfg
# A drop-in left from before is said: it applies at once.
mkdir -p /etc/systemd/system/tovrank-upload.service.d
printf '[Service]\nEnvironment="TOVRANK_UPLOAD_OPTIONS=--mycall N0CALL"\n' \
  >/etc/systemd/system/tovrank-upload.service.d/override.conf
run "reinstall" "postinst configure" "systemctl --system daemon-reload" \
  "d tovrank:tovrank 700 /var/lib/tovrank
d tovrank:tovrank 755 /var/lib/tovrank/export
d tovrank:tovrank 755 /var/lib/tovrank/outbox
f root:root 644 /var/lib/tovrank/tovrank.cfg" "$first_steps
tovrank: /etc/systemd/system/tovrank-upload.service.d/override.conf of an earlier install is in effect:
tovrank:   Environment=\"TOVRANK_UPLOAD_OPTIONS=--mycall N0CALL\""
rm -r /etc/systemd/system/tovrank-upload.service.d

run "unknown argument" "postinst bogus" "" \
  "d tovrank:tovrank 700 /var/lib/tovrank
d tovrank:tovrank 755 /var/lib/tovrank/export
d tovrank:tovrank 755 /var/lib/tovrank/outbox
f root:root 644 /var/lib/tovrank/tovrank.cfg" "postinst called with unknown argument 'bogus'" 1

# A station directory the user cannot write: root does not make what is
# missing in its place; the install goes on, and says what to mend.
rm -rf /var/lib/tovrank
mkdir -m 0755 /var/lib/tovrank
run "station directory not the user's" "postinst configure 2.26-1" "systemctl --system daemon-reload
deb-systemd-invoke try-restart tovrank.service tovrank-upload.service tovrank-import.service tovrank-download.service" "d root:root 755 /var/lib/tovrank" \
  "mkdir: cannot create directory '/var/lib/tovrank/export': Permission denied
tovrank: /var/lib/tovrank/export not made: the user tovrank must be able to write /var/lib/tovrank
mkdir: cannot create directory '/var/lib/tovrank/outbox': Permission denied
tovrank: /var/lib/tovrank/outbox not made: the user tovrank must be able to write /var/lib/tovrank
ln: failed to create symbolic link '/var/lib/tovrank/tovrank.cfg': Permission denied
tovrank: /var/lib/tovrank/tovrank.cfg not made: the user tovrank must be able to write /var/lib/tovrank"

# The station's user races an upgrade that makes export/ and outbox/ again
# (the user may remove its own): each new directory, as soon as it is
# there, becomes a link to a root-only file or directory outside the
# station, for postinst to change through the name. Six rounds; nothing
# outside may change owner or mode.
rm -rf /var/lib/tovrank
install -d -o tovrank -g tovrank -m 0750 /var/lib/tovrank
ln -s /etc/tovrank/tovrank.cfg /var/lib/tovrank/tovrank.cfg
outside=$scratch/outside
mkdir -m 0700 "$outside" "$outside/private"
: >"$outside/secret"
chmod 0600 "$outside/secret"
outside_files() { find "$outside" -printf '%y %u:%g %m %p\n' | LC_ALL=C sort -k4; }
before=$(outside_files)
racer='$| = 1;
my ($state, $file, $dir) = @ARGV;
my %link = ("$state/export" => $file, "$state/outbox" => $dir);
my $end = time + 60;
print "ready\n";
while (time < $end) {
  for my $name (keys %link) {
    symlink $link{$name}, $name if -d $name && !-l $name && rmdir $name;
  }
}'
for round in 1 2 3 4 5 6; do
  rm -f /var/lib/tovrank/export /var/lib/tovrank/outbox
  coproc swapper {
    exec setpriv --reuid=$id --regid=$id --clear-groups -- \
      perl -e "$racer" /var/lib/tovrank "$outside/secret" "$outside/private"
  }
  # shellcheck disable=SC2154 # set by coproc
  swapper_pid=$swapper_PID
  read -r -u "${swapper[0]}" _
  code=0
  sh "$scripts/postinst" configure 2.26-1 >"$scratch/out" 2>&1 || code=$?
  expect_same "race, round $round: exit code ($(cat "$scratch/out"))" 0 "$code"
  # The racer has its turn at each directory, whenever postinst made it.
  for _ in $(seq 500); do
    [ -L /var/lib/tovrank/export ] && [ -L /var/lib/tovrank/outbox ] && break
    sleep 0.01
  done
  kill "$swapper_pid"
  wait "$swapper_pid" || true
  expect_same "race, round $round: station" "l tovrank:tovrank 777 /var/lib/tovrank/export $outside/secret
l tovrank:tovrank 777 /var/lib/tovrank/outbox $outside/private" \
    "$(station_files | grep -E ' /var/lib/tovrank/(export|outbox) ')"
  expect_same "race, round $round: files outside the station" "$before" "$(outside_files)"
done
echo "maintainer scripts checked"
