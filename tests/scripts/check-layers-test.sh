#!/usr/bin/env bash
# The layer check on a small temporary tree: quiet on includes and links that point down,
# and naming file and line for each one that points sideways or up.
set -uo pipefail
script=${1:?path to scripts/check-layers}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$tree/src/core" "$tree/src/model" "$tree/src/mixer" "$tree/src/ui/views" "$tree/src/ui/main"
printf '#pragma once\n' >"$tree/src/core/Clock.h"
printf '#pragma once\n#include "core/Clock.h"\n#include <vector>\n' >"$tree/src/model/Show.h"
printf '#include "mixer/Mixer.h"\n\n#include "model/Show.h"\n' >"$tree/src/mixer/Mixer.cpp"
printf '#pragma once\n' >"$tree/src/mixer/Mixer.h"
printf '#include "mixer/Mixer.h"\n#include "ui/style/Palette.h"\n' >"$tree/src/ui/views/View.cpp"
printf '#include "ui/views/View.h"\n' >"$tree/src/ui/main/Window.cpp"
printf 'kalmo_add_library(kalmo_mixer\n  LIBS kalmo_model kalmo_core)\n' >"$tree/src/mixer/CMakeLists.txt"

out=$("$script" "$tree"); rc=$?
[ "$rc" -eq 0 ] || fail "a tree whose includes point down was refused (rc $rc): $out"

# Deliberately wrong: the bottom floor reaching up, a floor including its neighbour
# above, one ui library including another above it, and a link line pointing up.
printf '#pragma once\n\n#include "model/Show.h"\n' >"$tree/src/core/Clock.h"
printf '#include "ui/main/Window.h"\n' >>"$tree/src/ui/views/View.cpp"
printf '#pragma once\n#include "mixer/Mixer.h"\n' >"$tree/src/model/Show.h"
printf 'kalmo_add_library(kalmo_model\n  LIBS kalmo_mixer kalmo_core)\n' >"$tree/src/model/CMakeLists.txt"

out=$("$script" "$tree"); rc=$?
[ "$rc" -eq 1 ] || fail "wrong includes were let through (rc $rc)"
for expected in \
  "src/core/Clock.h:3: core includes model, which is not below it" \
  "src/model/Show.h:2: model includes mixer, which is not below it" \
  "src/ui/views/View.cpp:3: ui/views includes ui/main, which is not below it" \
  "src/model/CMakeLists.txt:2: model links mixer, which is not below it"; do
  grep -qxF "$expected" <<<"$out" || fail "missing line: $expected"$'\n'"got:"$'\n'"$out"
done
[ "$(grep -c 'which is not below it' <<<"$out")" -eq 4 ] || fail "expected exactly four faults, got:"$'\n'"$out"

# A folder that has no floor yet is named, so it gets its place before it is used.
mkdir -p "$tree/src/newthing"
printf '#include "core/Clock.h"\n' >"$tree/src/newthing/Thing.cpp"
out=$("$script" "$tree")
grep -qF "src/newthing/Thing.cpp:1: library newthing has no floor in scripts/check-layers" <<<"$out" ||
  fail "a library without a floor was not named: $out"

[ "$failures" -eq 0 ] && echo "check-layers test passed"
exit "$failures"
