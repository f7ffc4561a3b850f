# Front door: make demo, make test. Everything else is CMake underneath.
BUILD    ?= build
JOBS     ?= $(shell nproc)
CMAKE_ARGS ?=
ifeq ($(CI),true)
CMAKE_ARGS += -DKIT_WERROR=ON
endif

.PHONY: all deps configure build test demo bench asan tsan fuzz package package-check clean \
        windows windows-test portable-check

# Every part with tests runs under ASan+UBSan; benchmarks and fuzzers are built elsewhere.
ASAN_PARTS ?= platform;tests/support;sim;modemburn/engine;ksl7;modemburn/wizard;modemburn/cli;scanpanel;scanlist;taskend;tests

# The parts whose tests also run under ThreadSanitizer: the engine's workers share the job
# fields with the front ends.
TSAN_PARTS ?= platform;tests/support;sim/modem;modemburn/engine;modemburn/wizard;modemburn/cli;tests
# Debian's Qt is not built for TSan: its own thread pool is suppressed, nothing of ours.
TSAN_SUPPRESSIONS = $(CURDIR)/tests/reliability/tsan-qt.supp

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 600

demo: build
	@scripts/demo.sh $(BUILD)

bench: build
	@scripts/bench.sh $(BUILD)

asan:
	$(MAKE) test BUILD=build-asan CMAKE_ARGS='$(CMAKE_ARGS) -DKIT_SANITIZE=address -DKIT_ONLY="$(ASAN_PARTS)"'

tsan:
	TSAN_OPTIONS="suppressions=$(TSAN_SUPPRESSIONS) $$TSAN_OPTIONS" $(MAKE) test BUILD=build-tsan CMAKE_ARGS='$(CMAKE_ARGS) -DKIT_SANITIZE=thread -DKIT_ONLY="$(TSAN_PARTS)"'

package: build
	cd $(BUILD) && cpack -G DEB

# Installs the package on this machine and runs each console program's help or usage path
# from the installed place.
package-check: package
	@scripts/package-check.sh $(BUILD)

# libFuzzer targets (clang, ASan+UBSan) in their own build folder, each run for a bounded time.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKIT_FUZZ=ON $(CMAKE_ARGS)
	cmake --build build-fuzz -j $(JOBS) --target kit_fuzzers
	@scripts/fuzz.sh build-fuzz

# The console programs for Windows (64- and 32-bit, MinGW-w64) and a zip of them.
WIN_BUILD ?= build-windows
windows: deps
	@scripts/windows-build.sh $(WIN_BUILD) $(JOBS) $(CMAKE_ARGS)

# Their tests under Wine, against the Linux emulators (built here for the host).
WIN_HOST_PARTS = platform;tests/support;sim;ksl7;scanlist
windows-test: windows
	cmake -S . -B $(WIN_BUILD)/host $(CMAKE_ARGS) -DKIT_ONLY="$(WIN_HOST_PARTS)"
	cmake --build $(WIN_BUILD)/host -j $(JOBS) --target modemsim scansim scanlist
	@scripts/windows-test.sh $(WIN_BUILD)

# The windowed programs are not built for Windows here: keep them free of platform calls.
portable-check:
	@scripts/check-portable.sh

clean:
	rm -rf build build-asan build-tsan build-windows
