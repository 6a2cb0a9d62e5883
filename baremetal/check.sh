#!/usr/bin/env bash
# Compiles the whole library for a Cortex-M0+ without exceptions or RTTI and
# builds the WSPR encoder there: prints what it adds to an empty program, and
# fails if that exceeds the flash budget or pulls in libm, the heap or
# exception support. Then packs the example tracker record from its generated
# header before encoding it: prints what packing adds to the encoder, and
# fails above its own budget.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$(mktemp -d)}
mkdir -p "$out"
budget=2048
record_budget=512

cxx=arm-none-eabi-g++
flags=(-std=c++17 -mcpu=cortex-m0plus -mthumb -Os -fno-exceptions -fno-rtti
       -ffunction-sections -fdata-sections -Wall -Wextra -Wpedantic -Wconversion -Werror
       -I"$here/../tolvek/include" -nostartfiles --specs=nano.specs --specs=nosys.specs
       -Wl,--gc-sections)

"$cxx" "${flags[@]}" "$here/empty.cpp" -o "$out/empty.elf"
"$cxx" "${flags[@]}" "$here/wspr_encoder.cpp" -o "$out/wspr_encoder.elf"
"$cxx" "${flags[@]}" -c "$here/ground_side.cpp" -o "$out/ground_side.o"
PYTHONPATH="$here/../ground" PYTHONDONTWRITEBYTECODE=1 python3 -m tolvek_ground header \
  "$here/../examples/tracker.json" -o "$out/TrackerRecord.h"
"$cxx" "${flags[@]}" -I"$out" "$here/record_encoder.cpp" -o "$out/record_encoder.elf"

flash() { arm-none-eabi-size "$1" | awk 'NR == 2 { print $1 + $2 }'; }
ram() { arm-none-eabi-size "$1" | awk 'NR == 2 { print $2 + $3 }'; }
base=$(flash "$out/empty.elf")
full=$(flash "$out/wspr_encoder.elf")
added=$((full - base))
echo "Cortex-M0+ flash: empty program $base bytes, with the WSPR encoder $full bytes: the encoder adds $added bytes (budget $budget)"
echo "Cortex-M0+ static RAM: empty $(ram "$out/empty.elf") bytes, with the encoder $(ram "$out/wspr_encoder.elf") bytes; the factory lives on the stack"
echo "Largest functions and tables of the encoder image:"
arm-none-eabi-nm -C --size-sort -S "$out/wspr_encoder.elf" | tail -n 8 | sed 's/^/  /'
record=$(flash "$out/record_encoder.elf")
record_added=$((record - full))
echo "Cortex-M0+ flash: packing the example tracker record before encoding it, $record bytes: packing adds $record_added bytes (budget $record_budget)"

status=0
forbidden=$(arm-none-eabi-nm -C "$out/wspr_encoder.elf" "$out/record_encoder.elf" |
  grep -E ' (log2|floor|malloc|free|operator new|operator delete|__cxa_[a-z_]*|_Unwind_[A-Za-z_]*|__gxx_personality_v0|__aeabi_unwind_cpp_pr[0-9])' || true)
if [ -n "$forbidden" ]; then
  echo "FAIL: the encoder links forbidden symbols:"
  echo "$forbidden"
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
[ "$status" -eq 0 ] && echo "bare-metal check passed"
exit "$status"
