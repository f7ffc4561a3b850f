# Front door: make demo, make test. Everything else is CMake underneath.
BUILD    ?= build
JOBS     ?= $(shell nproc)
CMAKE_ARGS ?=
ifeq ($(CI),true)
CMAKE_ARGS += -DKIT_WERROR=ON
endif

.PHONY: all deps configure build test test-stress demo bench asan tsan fuzz package package-check vmtest clean \
        windows windows-test portable-check

# The parts are listed once, in CMakeLists.txt (KIT_ALL_PARTS); the sanitizer lanes and the
# Wine host name only what they leave out (KIT_SKIP).
# Every part with tests runs under ASan+UBSan; benchmarks and fuzzers are built elsewhere.
ASAN_SKIP ?= bench;fuzz;packaging
# Only the parts whose threads share data also run under ThreadSanitizer: the engine's workers
# and the update front ends.
TSAN_SKIP ?= $(ASAN_SKIP);sim/scanner;ksl7;scanpanel;scanlist;taskend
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

# The suite ROUNDS times (default 5) beside two busy loops; lists every test that failed at
# least once, with its count. CTEST_ARGS picks a subset (e.g. CTEST_ARGS='-R scanpanel').
ROUNDS ?= 5
CTEST_ARGS ?=
test-stress: build
	JOBS=$(JOBS) scripts/test-stress.sh $(BUILD) $(ROUNDS) $(CTEST_ARGS)

demo: build
	@scripts/demo.sh $(BUILD)

bench: build
	@scripts/bench.sh $(BUILD)

asan:
	$(MAKE) test BUILD=build-asan CMAKE_ARGS='$(CMAKE_ARGS) -DKIT_SANITIZE=address -DKIT_ONLY= -DKIT_SKIP="$(ASAN_SKIP)"'

tsan:
	TSAN_OPTIONS="suppressions=$(TSAN_SUPPRESSIONS) $$TSAN_OPTIONS" $(MAKE) test BUILD=build-tsan CMAKE_ARGS='$(CMAKE_ARGS) -DKIT_SANITIZE=thread -DKIT_ONLY= -DKIT_SKIP="$(TSAN_SKIP)"'

# The Debian packages (dpkg-buildpackage, debhelper) in $(PACKAGE_DIR), built from a copy of
# the tree without the test suite, which `make test` runs.
PACKAGE_DIR ?= $(BUILD)/deb
package: deps
	@scripts/build-packages.sh $(PACKAGE_DIR) $(JOBS)

# Lints the packages, installs them side by side, runs each console program from where it
# landed, and removes them again.
package-check: package
	@scripts/package-check.sh $(PACKAGE_DIR)

# libFuzzer targets (clang, ASan+UBSan) in their own build folder, each run for a bounded time.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKIT_FUZZ=ON $(CMAKE_ARGS)
	cmake --build build-fuzz -j $(JOBS) --target kit_fuzzers
	@scripts/fuzz.sh build-fuzz

# The console programs on the kernel's real serial drivers (8250, ftdi_sio) inside QEMU guests,
# against the emulators on the host; its own build folder also caches the guest kernel.
vmtest: deps
	KIT_WERROR=$(if $(filter true,$(CI)),ON,) tests/vm/run.sh build-vm

# The console programs for Windows (64- and 32-bit, MinGW-w64) and a zip of them.
WIN_BUILD ?= build-windows
windows: deps
	@scripts/windows-build.sh $(WIN_BUILD) $(JOBS) $(CMAKE_ARGS)

# Their tests under Wine, against the Linux emulators (built here for the host, with the
# scanner programs they are compared with). Only this lane asks for 32-bit Wine, which adds the
# i386 architecture to the machine.
WIN_HOST_SKIP = modemburn;scanpanel;taskend;bench;fuzz;tests;packaging
windows-test: windows
	@scripts/install-deps.sh windows
	cmake -S . -B $(WIN_BUILD)/host $(CMAKE_ARGS) -DKIT_ONLY= -DKIT_SKIP="$(WIN_HOST_SKIP)"
	cmake --build $(WIN_BUILD)/host -j $(JOBS) --target modemsim scansim scanlist
	@scripts/windows-test.sh $(WIN_BUILD)

# The windowed programs are not built for Windows here: keep them free of platform calls.
portable-check:
	@scripts/check-portable.sh

clean:
	rm -rf build build-asan build-tsan build-fuzz build-vm build-windows
