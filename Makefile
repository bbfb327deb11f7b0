# Thin wrapper over CMake.
BUILD       ?= build
BENCH_BUILD ?= build-bench
FUZZ_BUILD  ?= build-fuzz
JOBS        ?= $(shell nproc)

.PHONY: deps configure build test run bench fuzz clean

deps:
	@bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

# The client on a stand-in service and a local mosquitto, its settings in $(BUILD)/run and its
# tokens in a throw-away keyring.
run: configure
	cmake --build $(BUILD) -j$(JOBS) --target zorvanta zv_standin zv_run
	@# The keyring wrapper replaces XDG_RUNTIME_DIR: a Wayland socket is named by its full path first.
	case "$${WAYLAND_DISPLAY:-}" in ""|/*) ;; *) WAYLAND_DISPLAY="$$XDG_RUNTIME_DIR/$$WAYLAND_DISPLAY";; esac; \
	export WAYLAND_DISPLAY; \
	sh tests/support/run-with-keyring.sh $(BUILD)/tests/e2e/zv_run --run-dir $(abspath $(BUILD))/run

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j$(JOBS)
	bash bench/run-all.sh $(BENCH_BUILD)

fuzz: deps
	cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j$(JOBS)
	mkdir -p $(FUZZ_BUILD)/corpus
	$(FUZZ_BUILD)/mqtt_decoder_fuzzer -max_total_time=60 -print_final_stats=1 $(FUZZ_BUILD)/corpus fuzz/corpus

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
