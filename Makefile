# Two build trees from the same sources: $(BUILD_DIR)/x86 builds ZEDED4ED32.dll with the
# i686 compilers, $(BUILD_DIR)/x64 builds ZEDED4ED64.dll with the x86_64 ones, each with its
# own zedctl, agent-sim, tests and benchmarks. Both run in one 64-bit Wine prefix,
# $(BUILD_DIR)/wineprefix, as both widths run on 64-bit Windows.
# make demo: build what the demo runs, then run it under Wine.   make test: build, then run every test.
# make dist: build a release of its own (not the test trees) into dist/; signed when the
# environment names a certificate (ZED_SIGN_PKCS12 or ZED_SIGN_PKCS11_MODULE, see docs/develop.md).
# make soak MINUTES=10: the stress, fault and hostile-input suites of both widths over and
# over, each round with new seeds, until that many minutes have passed or a round fails.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
MINUTES ?= 10

X86_DIR := $(BUILD_DIR)/x86
X64_DIR := $(BUILD_DIR)/x64

.PHONY: all setup configure build demo test bench soak dist format clean

all: build

setup:
	@scripts/setup

# Quiet: one line per configured tree with the configuration's warnings (all of its output
# on an error; the rest in <build>/configure-*.log), the build's progress, its warnings and
# errors in full, and none of make's directory lines, so that what follows (the demo's
# sections, the tests) is what one reads.
$(X86_DIR)/Makefile: CMakeLists.txt | setup
	@echo "configuring $(X86_DIR) (32-bit)"
	@mkdir -p $(BUILD_DIR)
	@cmake -S . -B $(X86_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake --log-level=WARNING --no-warn-unused-cli \
	       >$(BUILD_DIR)/configure-x86.log 2>&1 || { cat $(BUILD_DIR)/configure-x86.log; exit 1; }
	@grep -A8 '^CMake Warning' $(BUILD_DIR)/configure-x86.log || true

# The x64 tree's mixed-width tests also start the x86 tree's programs.
$(X64_DIR)/Makefile: CMakeLists.txt | setup
	@echo "configuring $(X64_DIR) (64-bit)"
	@mkdir -p $(BUILD_DIR)
	@cmake -S . -B $(X64_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-mingw.cmake --log-level=WARNING --no-warn-unused-cli \
	       -DZED_PEER_BIN_DIR=$(abspath $(X86_DIR))/bin >$(BUILD_DIR)/configure-x64.log 2>&1 \
	       || { cat $(BUILD_DIR)/configure-x64.log; exit 1; }
	@grep -A8 '^CMake Warning' $(BUILD_DIR)/configure-x64.log || true

configure: setup $(X86_DIR)/Makefile $(X64_DIR)/Makefile

build: configure
	@cmake --build $(X86_DIR) -j $(JOBS) -- --no-print-directory
	@cmake --build $(X64_DIR) -j $(JOBS) -- --no-print-directory

# The demo builds only what it runs, one line per tree.
demo: configure
	@JOBS=$(JOBS) scripts/demo $(BUILD_DIR)

test: build
	scripts/run-tests $(BUILD_DIR)

# make format: the tree's C and C++ files as clang-format-16 writes them; make test fails on a
# file that it would change.
format: setup
	@scripts/format

bench: build
	scripts/run-bench $(BUILD_DIR)

soak: build
	@export WINEPREFIX=$(abspath $(BUILD_DIR))/wineprefix; \
	end=$$(( $$(date +%s) + $(MINUTES) * 60 )); round=0; rc=0; \
	while [ $$rc -eq 0 ]; do \
	  round=$$((round + 1)); seed=$$(( $$(date +%s) % 1000000 * 100 + round )); \
	  for tree in $(X86_DIR) $(X64_DIR); do \
	    [ $$rc -eq 0 ] || break; \
	    echo "== soak round $$round, $$tree (hostile and policy seed $$seed)"; \
	    ZED_HOSTILE_SEED=$$seed ZED_POLICY_SEED=$$seed scripts/wine-run $$tree/bin/stress_tests.exe || rc=$$?; \
	  done; \
	  [ $$(date +%s) -lt $$end ] || break; \
	done; \
	wineserver -k >/dev/null 2>&1 || true; \
	echo "soak: $$round rounds in $(MINUTES) minutes, exit $$rc"; exit $$rc

dist: setup
	@JOBS=$(JOBS) scripts/dist $(BUILD_DIR)/dist-trees dist

clean:
	rm -rf $(BUILD_DIR) dist
