# make run   -> installs missing packages, builds, starts Kalmo (under Xvfb when headless)
# make test  -> the same set-up, then every test
# make bench -> builds and runs the benchmarks
# make test-asan -> every test built with AddressSanitizer and UndefinedBehaviorSanitizer
# make test-tsan -> the record, render, sources and platform tests, and those of the leftover sweep
#                   and StoppableWorker, built with ThreadSanitizer
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test test-asan test-tsan bench fuzz-osc fuzz-midi fuzz-project fuzz-finish clean check-layers

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja:
	@launcher=""; if command -v ccache >/dev/null 2>&1; then launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"; fi; \
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $$launcher

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "No display: starting Kalmo under Xvfb"; \
	  xvfb-run -a -s "-screen 0 1920x1080x24" $(BUILD_DIR)/src/app/kalmo; \
	else \
	  $(BUILD_DIR)/src/app/kalmo; \
	fi

test: build
	scripts/check-layers
	scripts/run-tests $(BUILD_DIR) $(JOBS)

check-layers:
	scripts/check-layers

# Every test with AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer, in a
# build folder of its own, without the benchmarks. Any report fails the test. Leaks
# that system libraries (Mesa, fontconfig, D-Bus, Qt's plugin loading) keep until exit
# are suppressed by scripts/lsan.supp; nothing of ours is. The test binaries run while
# they are built (to list their cases), so the sanitizers' settings hold for both.
ASAN_BUILD_DIR ?= build-asan
SANITIZERS = -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
test-asan: deps
	@launcher=""; if command -v ccache >/dev/null 2>&1; then launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"; fi; \
	cmake -S . -B $(ASAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $$launcher \
	  -DKALMO_BENCHMARKS=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
	  -DCMAKE_CXX_FLAGS="$(SANITIZERS)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZERS)"
	$(SANITIZER_ENV) cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	scripts/check-layers
	$(SANITIZER_ENV) scripts/run-tests $(ASAN_BUILD_DIR) $(JOBS)

# The tests of the threaded engines (record, render, sources, platform), of the start's
# leftover sweep and of StoppableWorker with ThreadSanitizer (gcc's), in a build folder
# of their own, without the benchmarks. Any report fails the test. Only races inside Qt
# and FFmpeg's libraries are left out, by scripts/tsan.supp; nothing of ours is. Under
# this build the pixel kernels are compiled without instrumentation (src/render) and
# QProcess starts children as a fork would (tests/TsanChildProcesses.cpp).
TSAN_BUILD_DIR ?= build-tsan
TSAN_SUITES = record render sources platform
space := $(subst ,, )
TSAN_LABELS = ^($(subst $(space),|,$(TSAN_SUITES)))$$
# Cases of other folders whose code runs threads of its own: the start's sweep of what
# saves and new shows left behind, and the worker that a stop waits for within a limit.
# Their programs are built and these cases run beside the suites'.
TSAN_CASES = ^(ProjectLeftovers|ProjectLeftoversDeathTest|StoppableWorker)\.
TSAN_CASE_PROGRAMS = project_tests core_tests
# Cases that hold the program to real time (a stream read back within a limit, sound
# within a frame of its picture) run after the rest, one at a time: the sanitizer slows
# the program several times over, and the other cases beside them would again.
TSAN_ALONE = ^(RTMPStreamTest|NetworkOutputSync)\.
TSAN_FLAGS = -fsanitize=thread
TSAN_ENV = TSAN_OPTIONS=suppressions=$(CURDIR)/scripts/tsan.supp:second_deadlock_stack=1
test-tsan: deps
	@launcher=""; if command -v ccache >/dev/null 2>&1; then launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"; fi; \
	cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $$launcher \
	  -DKALMO_BENCHMARKS=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
	  -DCMAKE_CXX_FLAGS="$(TSAN_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(TSAN_FLAGS)"
	$(TSAN_ENV) cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target $(addsuffix _suite,$(TSAN_SUITES)) $(TSAN_CASE_PROGRAMS)
	@status=0; \
	$(TSAN_ENV) scripts/run-tests $(TSAN_BUILD_DIR) $(JOBS) -L '$(TSAN_LABELS)' -E '$(TSAN_ALONE)' || status=1; \
	$(TSAN_ENV) scripts/run-tests $(TSAN_BUILD_DIR) $(JOBS) -R '$(TSAN_CASES)' || status=1; \
	$(TSAN_ENV) scripts/run-tests $(TSAN_BUILD_DIR) 1 -L '$(TSAN_LABELS)' -R '$(TSAN_ALONE)' || status=1; \
	exit $$status

# The benchmarks' settings and data stay in a folder of their own, not the operator's.
bench: build
	@home=$$(mktemp -d /tmp/kalmo-bench.XXXXXX); trap 'rm -rf "$$home"' EXIT; \
	export XDG_CONFIG_HOME="$$home/config" XDG_DATA_HOME="$$home/data" XDG_CACHE_HOME="$$home/cache"; \
	for b in $(BUILD_DIR)/bench/bench_*; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done

# $(call fuzz,NAME,FOLDER[,FLAGS]): builds NAME_fuzz with clang and libFuzzer in build-fuzz and
# runs it on tests/FOLDER/fuzz/corpus for FUZZ_SECONDS, with libFuzzer's FLAGS.
define fuzz
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address"
	cmake --build build-fuzz --target $(1)_fuzz -j $(JOBS)
	mkdir -p build-fuzz/$(1)-corpus
	build-fuzz/tests/$(2)/$(1)_fuzz -max_total_time=$(FUZZ_SECONDS) $(3) build-fuzz/$(1)-corpus tests/$(2)/fuzz/corpus
endef

# libFuzzer on the OSC reader and command table (clang); FUZZ_SECONDS bounds the run.
FUZZ_SECONDS ?= 60
fuzz-osc: deps
	$(call fuzz,osc,control)

# libFuzzer on the MIDI parser, dispatch and learning (clang).
fuzz-midi: deps
	$(call fuzz,midi,midi)

# libFuzzer on the show file's reader and the recall of what it reads (clang). Inputs may
# grow to 2 MB: deep nesting, wide objects and the reader's value limit lie within it.
fuzz-project: deps
	$(call fuzz,project,project,-max_len=2097152)

# libFuzzer on the in-place finish of movie files (the finish at stop and the repair at
# start-up), with UndefinedBehaviorSanitizer too (clang). FUZZ_JOBS runs that many at
# once, each for FUZZ_RUNS inputs at most (-1: until FUZZ_SECONDS); their runs add up.
FUZZ_JOBS ?= 1
FUZZ_RUNS ?= -1
fuzz-finish: deps
	$(call fuzz,finish,record,-max_len=65536 -runs=$(FUZZ_RUNS) -jobs=$(FUZZ_JOBS) -workers=$(FUZZ_JOBS))

clean:
	rm -rf $(BUILD_DIR)
