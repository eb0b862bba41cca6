#!/usr/bin/env bash
# convert_example.sh ROOT STATION FAKETIME_LIB PATH_DIR [RUNNER...]: the
# programs extracted into ROOT convert the bundled example (stored) and a
# message over the limit (packed) in a new station directory, with /k and
# the clock frozen by FAKETIME_LIB; then pfhinfo checks each output. RUNNER
# (for example qemu-aarch64-static) starts each program, if given. Console
# and pfhinfo texts are kept in STATION, for comparing stations.
set -euo pipefail
root=$1 station=$2 faketime=$3 path_dir=$4
shift 4
runner=("$@")
source=$(cd "$(dirname "$0")/../.." && pwd)

mkdir -p "$station/IN" "$station/OUT"
cp "$source/examples/tovrank.cfg" "$station/"
cp "$source/examples/Q9ABC.IN" "$station/IN/Q9ABC.IN"
{
  head -n 2 "$source/examples/Q9ABC.IN"
  for i in $(seq 60); do echo "Line $i of a message long enough to be packed before its upload."; done
  echo 73
  echo /EX
} >"$station/IN/Q9BIG.IN"

# 1993-06-13 19:33:20 UTC, whatever the zone.
frozen=(LD_PRELOAD="$faketime" FAKETIME=740000000 FAKETIME_FMT=%s TZ=UTC)
status=0
cd "$station"
for name in Q9ABC.IN Q9BIG.IN; do
  if ! env -i PATH="$path_dir" TOVRANK_DRIVE_C="$station" "${frozen[@]}" \
      "${runner[@]}" "$root/usr/bin/tovrank" "$name" /k >"console-$name.txt" 2>"stderr-$name.txt"; then
    echo "tovrank $name failed in $station:" >&2
    cat "console-$name.txt" "stderr-$name.txt" >&2
    status=1
  fi
done
rm -f stderr-*.txt
for out in OUT/*; do
  if ! env -i PATH="$path_dir" TZ=UTC "${runner[@]}" "$root/usr/bin/pfhinfo" "$out" \
      >"pfhinfo-$(basename "$out").txt" 2>&1; then
    echo "pfhinfo does not pass $station/$out:" >&2
    cat "pfhinfo-$(basename "$out").txt" >&2
    status=1
  fi
done
exit $status
