#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compiles the whole library for a Cortex-M0+ without exceptions or RTTI and
# builds the WSPR encoder there: prints what it adds to an empty program, and
# fails if that exceeds the flash budget, links a division helper (the core
# has no divide instruction) or pulls in libm, the heap or exception support.
# Prints the FT4 and JT9 encoders' sizes too. Then packs the example tracker
# record from its generated header before encoding it: prints what packing
# adds to the encoder, and fails above its own budget. Then the example
# tracker's schedule (fails above its budget) and the whole example tracker
# (examples/tracker/), WSPR and FT4, with their flash and RAM. Then builds the
# wide strategy freestanding for this host. Last, in the Unicorn engine
# (Debian's python3-unicorn: `tools/install-dependencies --baremetal`),
# counts the WSPR codec's cycles (cycles.py; printed, not checked) and flies
# the tracker's image over a few hundred simulated slots and over the last
# hour of 32-bit time, failing unless it sends exactly what the host build
# sends; without the engine it fails, since it cannot compare them.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$(mktemp -d)}
mkdir -p "$out"
# Absolute, since some steps run from other folders.
out=$(cd "$out" && pwd)
budget=640
record_budget=512
schedule_budget=512

cxx=arm-none-eabi-g++
flags=(-std=c++17 -mcpu=cortex-m0plus -mthumb -Os -fno-exceptions -fno-rtti
       -ffunction-sections -fdata-sections -Wall -Wextra -Wpedantic -Wconversion -Werror
       -I"$here/../tolvek/include" -nostartfiles --specs=nano.specs --specs=nosys.specs
       -Wl,--gc-sections)

"$cxx" "${flags[@]}" "$here/empty.cpp" -o "$out/empty.elf"
"$cxx" "${flags[@]}" "$here/wspr_encoder.cpp" -o "$out/wspr_encoder.elf"
"$cxx" "${flags[@]}" -DTOLVEK_BAREMETAL_FACTORY=CFt4PacketFactory "$here/wspr_encoder.cpp" -o "$out/ft4_encoder.elf"
"$cxx" "${flags[@]}" -DTOLVEK_BAREMETAL_FACTORY=CJt9PacketFactory "$here/wspr_encoder.cpp" -o "$out/jt9_encoder.elf"
"$cxx" "${flags[@]}" "$here/wspr_codec.cpp" -o "$out/wspr_codec.elf"
"$cxx" "${flags[@]}" -c "$here/ground_side.cpp" -o "$out/ground_side.o"
PYTHONPATH="$here/../ground" PYTHONDONTWRITEBYTECODE=1 python3 -m tolvek_ground.codegen \
  "$here/../examples/tracker.json" -o "$out/TrackerRecord.h"
"$cxx" "${flags[@]}" -I"$out" "$here/record_encoder.cpp" -o "$out/record_encoder.elf"
"$cxx" "${flags[@]}" -I"$out" "$here/schedule.cpp" -o "$out/schedule.elf"
"$cxx" "${flags[@]}" -I"$out" '-DTOLVEK_BAREMETAL_SCHEDULE=CScheduleT<7500, 500, 8, 0, 1, 3>' "$here/schedule.cpp" \
  -o "$out/schedule_ft4.elf"
"$cxx" "${flags[@]}" -I"$out" -DTOLVEK_BAREMETAL_UNSCHEDULED "$here/schedule.cpp" -o "$out/unscheduled.elf"
# The example tracker, as tracker.json has it (WSPR) and in FT4.
tracker="$here/../examples/tracker"
mkdir -p "$out/ft4"
PYTHONPATH="$here/../ground" PYTHONDONTWRITEBYTECODE=1 python3 -m tolvek_ground.codegen \
  "$tracker/tracker_ft4.json" -o "$out/ft4/TrackerRecord.h"
tracker_sources=("$tracker/tracker.cpp" "$tracker/simulated_board.cpp")
"$cxx" "${flags[@]}" -I"$out" -I"$tracker" "${tracker_sources[@]}" "$tracker/emulated_board.cpp" -o "$out/tracker_wspr.elf"
"$cxx" "${flags[@]}" -I"$out/ft4" -I"$tracker" -DTRACKER_AIRTIME_MS=5040u "${tracker_sources[@]}" \
  "$tracker/emulated_board.cpp" -o "$out/tracker_ft4.elf"

flash() { arm-none-eabi-size "$1" | awk 'NR == 2 { print $1 + $2 }'; }
ram() { arm-none-eabi-size "$1" | awk 'NR == 2 { print $2 + $3 }'; }
base=$(flash "$out/empty.elf")
full=$(flash "$out/wspr_encoder.elf")
added=$((full - base))
echo "Cortex-M0+ flash: empty program $base bytes, with the WSPR encoder $full bytes: the encoder adds $added bytes (budget $budget)"
echo "Cortex-M0+ flash of the other encoders: FT4 adds $(($(flash "$out/ft4_encoder.elf") - base)) bytes, JT9 adds $(($(flash "$out/jt9_encoder.elf") - base)) bytes"
echo "Cortex-M0+ static RAM: empty $(ram "$out/empty.elf") bytes, with the encoder $(ram "$out/wspr_encoder.elf") bytes; the factory lives on the stack"
echo "Largest functions and tables of the encoder image:"
arm-none-eabi-nm -C --size-sort -S "$out/wspr_encoder.elf" | tail -n 8 | sed 's/^/  /'
record=$(flash "$out/record_encoder.elf")
record_added=$((record - full))
echo "Cortex-M0+ flash: packing the example tracker record before encoding it, $record bytes: packing adds $record_added bytes (budget $record_budget)"
unscheduled=$(flash "$out/unscheduled.elf")
schedule_added=$(($(flash "$out/schedule.elf") - unscheduled))
echo "Cortex-M0+ flash: the example tracker's schedule (next start, send times, frame of a slot) adds $schedule_added bytes (budget $schedule_budget); an FT4 schedule adds $(($(flash "$out/schedule_ft4.elf") - unscheduled)) bytes"
for mode in wspr ft4; do
  echo "Cortex-M0+ example tracker ($mode, simulated board): flash $(flash "$out/tracker_$mode.elf") bytes, static RAM $(ram "$out/tracker_$mode.elf") bytes, no heap"
done

status=0
forbidden=$(arm-none-eabi-nm -C "$out/wspr_encoder.elf" "$out/record_encoder.elf" "$out/tracker_wspr.elf" "$out/tracker_ft4.elf" |
  grep -E ' (log2|floor|malloc|free|operator new|operator delete|__cxa_[a-z_]*|_Unwind_[A-Za-z_]*|__gxx_personality_v0|__aeabi_unwind_cpp_pr[0-9])' || true)
if [ -n "$forbidden" ]; then
  echo "FAIL: the encoder links forbidden symbols:"
  echo "$forbidden"
  status=1
fi
# The core has no divide instruction: libgcc's helpers cost flash and hundreds
# of cycles a call.
division='__aeabi_[ul]?idiv(mod)?|__aeabi_[ul]?ldivmod|__(u)?(div|mod)[sd]i3|__udivmoddi4|__gnu_[a-z]*div[a-z0-9_]*'
for image in wspr_encoder schedule schedule_ft4 tracker_wspr tracker_ft4; do
  dividers=$(arm-none-eabi-nm "$out/$image.elf" | grep -E " ($division)\$" || true)
  if [ -n "$dividers" ]; then
    echo "FAIL: $image links division helpers:"
    echo "$dividers" | sed 's/^/  /'
    echo "  called from:"
    arm-none-eabi-objdump -d -C "$out/$image.elf" |
      awk -v re="<($division)>" '/^[0-9a-f]+ <.*>:$/ { fn = $0 } $0 ~ ("bl[ \t].*" re) { print "  " fn }' | sort -u
    status=1
  fi
done
if [ "$schedule_added" -gt "$schedule_budget" ]; then
  echo "FAIL: the schedule adds $schedule_added bytes of flash, more than $schedule_budget"
  status=1
fi
# The narrow digit path itself calls nothing (the entry point is flattened:
# the digit code is all inside it).
calls=$(arm-none-eabi-objdump -d "$out/wspr_codec.elf" |
  awk '/^[0-9a-f]+ <WsprNarrowDigits>:$/ { inside = 1; found = 1; next }
       /^$/ { inside = 0 } inside && /\tbl[ \t]/ { print }
       END { if (!found) print "no WsprNarrowDigits in the codec image" }' || true)
if [ -n "$calls" ]; then
  echo "FAIL: the WSPR digit path makes calls:"
  echo "$calls"
  status=1
fi
if [ "$added" -gt "$budget" ]; then
  echo "FAIL: the encoder adds $added bytes of flash, more than $budget"
  status=1
fi
if [ "$record_added" -gt "$record_budget" ]; then
  echo "FAIL: packing the record adds $record_added bytes of flash, more than $record_budget"
  status=1
fi
# The wide strategy is for 64-bit cores with a 128-bit product: the same
# program, compiled freestanding for this host with the strategy forced, may
# call nothing but the compiler's memory functions (no 128-bit division
# helper, no runtime support).
for factory in CWsprPacketFactory CFt4PacketFactory CJt9PacketFactory; do
  object="$out/wide_$factory.o"
  g++ -std=c++17 -O2 -ffreestanding -fno-exceptions -fno-rtti -ffunction-sections -fdata-sections \
    -Wall -Wextra -Wpedantic -Wconversion -Werror -I"$here/../tolvek/include" \
    -DTOLVEK_CODEC=TOLVEK_CODEC_WIDE -DTOLVEK_BAREMETAL_FACTORY="$factory" -c "$here/wspr_encoder.cpp" -o "$object"
  calls=$(nm -u "$object" | awk '{ print $2 }' | grep -vxE 'memcpy|memset|memmove' || true)
  if [ -n "$calls" ]; then
    echo "FAIL: the wide $factory encoder, freestanding, calls:"
    echo "$calls" | sed 's/^/  /'
    status=1
  fi
done
echo "Wide strategy, freestanding on this host at -O2: the WSPR encoder's code and tables take $(size -A "$out/wide_CWsprPacketFactory.o" |
  awk '$1 ~ /^\.(text|rodata)/ { sum += $2 } END { print sum }') bytes"
if /usr/bin/python3 -c 'import unicorn' 2>/dev/null; then
  echo "Cortex-M0+ cycles of the WSPR codec (emulated):"
  /usr/bin/python3 "$here/cycles.py" "$out/wspr_codec.elf" | sed 's/^/  /' || status=1
  # The same tracker on this host over the same simulated flight: 10 hours
  # of WSPR slots, 40 minutes of FT4 slots; then the last hour of 32-bit
  # time (to 2106-02-07T06:28:15Z), where both must stop after the last
  # record whose frames that time holds rather than wrap to 1970. A tracker
  # that runs on past its flight fails (by the size of its log, the
  # emulator's clock check or a timeout) instead of hanging.
  last_second=4294967295
  for mode in wspr ft4; do
    header_dir="$out"
    airtime=()
    hours=10
    if [ "$mode" = ft4 ]; then header_dir="$out/ft4"; airtime=(-DTRACKER_AIRTIME_MS=5040u); hours=0.67; fi
    g++ -std=c++17 -O2 -Wall -Wextra -Werror -I"$here/../tolvek/include" -I"$header_dir" -I"$tracker" "${airtime[@]}" \
      "${tracker_sources[@]}" "$tracker/host_board.cpp" -o "$out/tracker_host_$mode"
    (cd "$here/../examples/flight" && PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m rehearsal.flight \
      --launch 2026-12-21T18:00Z --hours "$hours" -o "$out/flight_$mode.txt")
    for ((second = last_second - 3600; second <= last_second; second += 10)); do
      echo "$second 1 521000 52000 12000 80 9 -30 3600"
    done > "$out/flight_${mode}_end.txt"
    for flight in "$mode" "${mode}_end"; do
      what="$hours hours of flight"
      [ "$flight" = "$mode" ] || what="the last hour of 32-bit time"
      flown=0
      timeout 60 "$out/tracker_host_$mode" "$out/flight_$flight.txt" 2> "$out/host_$flight.notes" |
        head -c 10000000 > "$out/host_$flight.log" || flown=$?
      timeout 600 /usr/bin/python3 "$here/emulate_tracker.py" "$out/tracker_$mode.elf" "$out/flight_$flight.txt" \
        > "$out/emulated_$flight.log" 2> "$out/emulated_$flight.stack" || flown=$?
      frames=$(grep -vc '^#' "$out/host_$flight.log" || true)
      if [ "$flown" -eq 0 ] && [ "$frames" -gt 0 ] && cmp -s "$out/host_$flight.log" "$out/emulated_$flight.log"; then
        echo "Cortex-M0+ example tracker ($mode) emulated over $what: the same $frames frames at the same times as on this host, last $(tail -n 1 "$out/host_$flight.log" | cut -f 1), $(cat "$out/emulated_$flight.stack")"
      else
        echo "FAIL: the emulated $mode tracker over $what (status $flown) sends other frames or times than the host build ($frames frames there):"
        { diff "$out/host_$flight.log" "$out/emulated_$flight.log" | head -n 5; tail -n 2 "$out/emulated_$flight.stack"; } |
          sed 's/^/  /'
        status=1
      fi
    done
  done
else
  echo "FAIL: cannot count cycles nor compare the emulated tracker's frames with the host build's: no Unicorn engine for /usr/bin/python3 (tools/install-dependencies --baremetal installs Debian's python3-unicorn)"
  status=1
fi
[ "$status" -eq 0 ] && echo "bare-metal check passed"
exit "$status"
