# make run   -> installs missing packages, builds, starts Kalmo (under Xvfb when headless)
# make test  -> the same set-up, then every test
# make bench -> builds and runs the benchmarks
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench fuzz-osc fuzz-midi fuzz-project clean check-layers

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

bench: build
	@for b in $(BUILD_DIR)/bench/bench_*; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done

# libFuzzer on the OSC reader and command table (clang); FUZZ_SECONDS bounds the run.
FUZZ_SECONDS ?= 60
fuzz-osc: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address"
	cmake --build build-fuzz --target osc_fuzz -j $(JOBS)
	mkdir -p build-fuzz/osc-corpus
	build-fuzz/tests/control/osc_fuzz -max_total_time=$(FUZZ_SECONDS) build-fuzz/osc-corpus tests/control/fuzz/corpus

# libFuzzer on the MIDI parser, dispatch and learning (clang).
fuzz-midi: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address"
	cmake --build build-fuzz --target midi_fuzz -j $(JOBS)
	mkdir -p build-fuzz/midi-corpus
	build-fuzz/tests/midi/midi_fuzz -max_total_time=$(FUZZ_SECONDS) build-fuzz/midi-corpus tests/midi/fuzz/corpus

# libFuzzer on the show file's reader and the recall of what it reads (clang).
fuzz-project: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address"
	cmake --build build-fuzz --target project_fuzz -j $(JOBS)
	mkdir -p build-fuzz/project-corpus
	build-fuzz/tests/project/project_fuzz -max_total_time=$(FUZZ_SECONDS) build-fuzz/project-corpus tests/project/fuzz/corpus

clean:
	rm -rf $(BUILD_DIR)
