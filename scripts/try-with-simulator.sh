#!/usr/bin/env bash
# Installs what is needed, builds the program and the simulated detector, and starts the program with
# a simulated Orvanel 600 plugged in: it runs software 3.1.2, the built-in firmware offers 3.1.3, and
# like a real USB unit it stays on the bus, silent, for a moment after each reset reply and is then
# away from the bus for a while.
# The settings, logs and catalogue of these tries live in build/try/home, apart from your own. So does
# the simulator's configuration, written at the first try only: edit it to try a fault, and the unit
# keeps from one try to the next the version it was given (its state file); delete both to start afresh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$root/build/try
"$root/scripts/install-deps.sh"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: start it from a desktop session (or under xvfb-run to look at it with screenshots)." >&2
  exit 1
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
[ -f "$tree/CMakeCache.txt" ] || cmake -S "$root" -B "$tree" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tree" --parallel "$(nproc)" --target tavrion-update-utility-orvanel detector_sim_hidapi

home=$tree/home
mkdir -p "$home"
config=$home/simulator.json
state=$home/simulator-state.json
if [ -e "$config" ]; then
  echo "Simulated detector: $config (kept from an earlier try)"
else
  cat > "$config" <<JSON
{"provisioningFile": "$root/config/provisioning.dev.json", "resumeFromState": true,
 "devices": [{"softwareVersion": "3.1.2-0", "reportLatencyMs": 1, "lingerMs": 50, "resetDurationMs": 1500,
              "faults": []}]}
JSON
  echo "Simulated detector: $config (written now)"
fi
echo "Its state after each change, and where the next try starts from: $state"
echo "Faults to add to its \"faults\": $root/tools/detector-sim/README.md"
exec env XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  TUU_SIM_CONFIG="$config" TUU_SIM_STATE="$state" \
  LD_PRELOAD="$tree/lib/libdetector_sim_hidapi.so" \
  "$tree/bin/tavrion-update-utility-orvanel" "$@"
