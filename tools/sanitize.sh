#!/usr/bin/env bash
# Builds the unit tests under a sanitizer in a build directory of its own and runs them.
#   tools/sanitize.sh asan [REGEX]   AddressSanitizer + UndefinedBehaviorSanitizer, every unit test
#   tools/sanitize.sh tsan [REGEX]   ThreadSanitizer, the tests whose work crosses threads
# REGEX (a ctest -R pattern) narrows the run to a subset.
# The allocation trap counts through the sanitizer's hooks there, and the thread build
# compiles without CPU dispatch, whose resolvers would run before the sanitizer starts.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-}"
# Left out under either sanitizer, with why:
#  - resident memory after whole-loop transforms are freed: the sanitizers' allocators hold
#    freed blocks (in quarantine, in their own caches) and keep the pages, so only the
#    ordinary build can tell a kept plan from a returned one.
skipped='DspFft\.WholeLoopPlansAreFreedAfterTheTransform'
case "$mode" in
    asan)
        # Undefined behaviour is reported recoverably and halted on by UBSAN_OPTIONS: the
        # runtime checks suppressions only on that path.
        flags="-fsanitize=address,undefined -fsanitize-recover=undefined -fno-omit-frame-pointer"
        default_tests='.'
        export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_init_order=1:detect_stack_use_after_return=1"
        export LSAN_OPTIONS="suppressions=$here/tools/sanitize/lsan.supp:print_suppressions=0"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$here/tools/sanitize/ubsan.supp"
        ;;
    tsan)
        flags="-fsanitize=thread -DJRV_NO_CPU_DISPATCH"
        # Prints on the pool and their cancelling, print and bank hand-overs to the audio
        # thread, bank switches and the plans lock, the command queue, the cable mailbox,
        # the worker pool, the service timer with its take thread, editor messages (the page
        # link on the message thread, the bridge's socket threads) and the shared transforms.
        suites='PrintJob|BankPrintJob|BuildPrinted|Banks|BankSwitch|CopyIntoLiveBank|Song|Plans'
        suites+='|ApplySource|LoadAudioData|AudioThread|CommandQueue|CableMailbox|Lifecycle|Processor'
        suites+='|Resample|Battery|WorkerPool|ServiceTimer[A-Za-z]*|FirstLoopTempo|Bridge'
        suites+='|Desk|DeskArr|DeskOrder|DeskParamMessage|DeskReelRatio|DeskTransport|DeskTrim'
        suites+='|DspFft|RenderCommand|ThreadCrossing'
        default_tests="^([A-Za-z]+/)?($suites)\\."
        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/tools/sanitize/tsan.supp"
        ;;
    *)
        echo "usage: tools/sanitize.sh asan|tsan [ctest regex]" >&2
        exit 2
        ;;
esac
tests="${2:-$default_tests}"
build="${JRV_BUILD_DIR:-$here/build-$mode}"

"$here/tools/npm_ci.sh" > /dev/null
mkdir -p "$build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
      > "$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
# Only the unit tests and the command-line tool they call: the plug-in bundles would have a
# sanitized library loaded into an unsanitized TTL dump program.
cmake --build "$build" -j "${JRV_BUILD_JOBS:-4}" --target jrv_tests jrv

cd "$build"
ctest --output-on-failure -j "${JRV_TEST_JOBS:-3}" --timeout 1800 -R "$tests" \
      -E "^(Product|Page)\\.|$skipped"
