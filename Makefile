# make demo: build, then run the main job under Wine.   make test: build, then run every test.
# make soak MINUTES=10: the stress, fault and hostile-input suite over and over, each round
# with new seeds, until that many minutes have passed or a round fails.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
MINUTES ?= 10

.PHONY: all setup build demo test bench soak clean

all: build

setup:
	@scripts/setup

# Quiet: the configuration's warnings and errors, the build's progress, its warnings and
# errors in full, and none of make's directory lines, so that what follows (the demo's
# sections, the tests) is what one reads.
$(BUILD_DIR)/Makefile: CMakeLists.txt | setup
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake --log-level=WARNING

build: setup $(BUILD_DIR)/Makefile
	@cmake --build $(BUILD_DIR) -j $(JOBS) -- --no-print-directory

demo: build
	@scripts/demo $(BUILD_DIR)

test: build
	scripts/run-tests $(BUILD_DIR)

bench: build
	scripts/run-bench $(BUILD_DIR)

soak: build
	@export WINEPREFIX=$(abspath $(BUILD_DIR))/wineprefix; \
	end=$$(( $$(date +%s) + $(MINUTES) * 60 )); round=0; rc=0; \
	while [ $$rc -eq 0 ]; do \
	  round=$$((round + 1)); seed=$$(( $$(date +%s) % 1000000 * 100 + round )); \
	  echo "== soak round $$round (hostile and policy seed $$seed)"; \
	  ZED_HOSTILE_SEED=$$seed ZED_POLICY_SEED=$$seed scripts/wine-run $(BUILD_DIR)/bin/stress_tests.exe || rc=$$?; \
	  [ $$(date +%s) -lt $$end ] || break; \
	done; \
	wineserver -k >/dev/null 2>&1 || true; \
	echo "soak: $$round rounds in $(MINUTES) minutes, exit $$rc"; exit $$rc

clean:
	rm -rf $(BUILD_DIR)
