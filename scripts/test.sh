#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test: the desktop and windows variants (the
# desktop's window tests also on Xvfb), a build under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the fuzzers for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/.ci/lsan.supp:print_suppressions=0
jobs=$(nproc)
status=0

run_tree() {
  local name=$1; shift
  echo "=== $name: build"
  "$root/scripts/build.sh" "$root/build/$name" -DTUU_WERROR=ON "$@"
  echo "=== $name: test"
  (cd "$root/build/$name" && ctest --output-on-failure --parallel "$jobs" -LE fuzz) || status=1
}

run_tree desktop -DTUU_PLATFORM=desktop
# The window tests again on a real X display, one at a time: they share its pointer and focus.
echo "=== desktop: window tests on X"
(cd "$root/build/desktop" && TUU_TEST_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --output-on-failure -L xcb) || status=1
run_tree windows -DTUU_PLATFORM=windows
run_tree sanitize -DTUU_PLATFORM=desktop -DTUU_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug

echo "=== fuzz: build"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DTUU_FUZZ=ON -DTUU_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUU_FUZZ_SECONDS="${TUU_FUZZ_SECONDS:-60}" >/dev/null
if grep -q "tuu_fuzzers" "$root/build/fuzz/build.ninja"; then
  cmake --build "$root/build/fuzz" --parallel "$jobs" --target tuu_fuzzers
  echo "=== fuzz: run"
  (cd "$root/build/fuzz" && ctest --output-on-failure --parallel "$jobs" -L fuzz) || status=1
fi

exit $status
