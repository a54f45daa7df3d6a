# make run   -> installs missing packages, builds, starts Kalmo (under Xvfb when headless)
# make test  -> the same set-up, then every test
# make bench -> builds and runs the benchmarks
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench clean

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
	scripts/run-tests $(BUILD_DIR) $(JOBS)

bench: build
	@for b in $(BUILD_DIR)/bench/bench_*; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done

clean:
	rm -rf $(BUILD_DIR)
