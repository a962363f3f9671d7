#!/usr/bin/env bash
# Fuzzing in CI: each libFuzzer target for a bounded time (45 s, or KRD418_FUZZ_SECONDS),
# from the committed seeds; fails when any target finds a fault. Meant for a Debian 12
# machine, as root; installs clang and libclang-rt-14-dev only when they are missing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

.ci/install-missing cmake ninja-build clang libclang-rt-14-dev

# Prints the executions of each target and, for a fault, its log lines and the input that
# shows it (under build/fuzz/work/<target>/crashes/, worth keeping as a CI artifact).
fuzz/run.sh "${KRD418_FUZZ_SECONDS:-45}"
