# Front door: make demo, make test. Everything else is CMake underneath.
BUILD    ?= build
JOBS     ?= $(shell nproc)
CMAKE_ARGS ?=
ifeq ($(CI),true)
CMAKE_ARGS += -DKIT_WERROR=ON
endif

.PHONY: all deps deps-windows deps-vm deps-fuzz deps-packaging configure build test test-stress demo bench asan \
        tsan fuzz package package-check vmtest clean windows windows-qt windows-test portable-check

# The parts are listed once, in CMakeLists.txt (KIT_ALL_PARTS); the sanitizer lanes and the
# Wine host name only what they leave out (KIT_SKIP).
# Every part with tests runs under ASan+UBSan; benchmarks and fuzzers are built elsewhere.
ASAN_SKIP ?= bench;fuzz;packaging
# Only the parts whose threads share data also run under ThreadSanitizer: the engine's workers
# and the update front ends.
TSAN_SKIP ?= $(ASAN_SKIP);sim/scanner;ksl7;scanpanel;scanlist;taskend
# Debian's Qt is not built for TSan: its own thread pool is suppressed, nothing of ours.
TSAN_SUPPRESSIONS = $(CURDIR)/tests/reliability/tsan-qt.supp

# What the demo runs: the programs and the emulators, without the tests and benchmarks that make
# up most of the build.
DEMO_TARGETS = modemburn modemburn-cli scanpanel scanlist taskend modemsim scansim

all: build

# Each lane installs only its own packages (scripts/install-deps.sh names them first): the base
# serves the build, the demo and the tests; the others come with the targets that need them.
deps:
	@scripts/install-deps.sh base
deps-windows:
	@scripts/install-deps.sh base windows
deps-vm:
	@scripts/install-deps.sh base vm
deps-fuzz:
	@scripts/install-deps.sh base fuzz
deps-packaging:
	@scripts/install-deps.sh base packaging

# The build compiles through ccache when it is installed (CMakeLists.txt; -DKIT_CCACHE=OFF not).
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

demo: configure
	@echo "Building the programs and emulators only ($(DEMO_TARGETS)); make test builds the rest"
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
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
package: deps-packaging
	@scripts/build-packages.sh $(PACKAGE_DIR) $(JOBS)

# The packages proven with Debian's own tools, each on a clean Debian 12 system made from a
# tarball that mmdebstrap makes once and the cache folder keeps (scripts/package-check.sh): sbuild
# builds them from the source package with only the Build-Depends, lintian finds no error or
# warning, piuparts installs, removes and purges them, and autopkgtest runs debian/tests against
# them as installed.
PACKAGE_CHECK_DIR ?= $(BUILD)/deb-clean
package-check: deps-packaging
	@scripts/package-check.sh $(PACKAGE_CHECK_DIR) $(JOBS)

# libFuzzer targets (clang, ASan+UBSan) in their own build folder, each run for a bounded time.
fuzz: deps-fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKIT_FUZZ=ON $(CMAKE_ARGS)
	cmake --build build-fuzz -j $(JOBS) --target kit_fuzzers
	@scripts/fuzz.sh build-fuzz

# The console programs on the kernel's real serial drivers (8250, ftdi_sio) inside QEMU guests,
# against the emulators on the host, and the station's service on Debian 12 booted with systemd
# from the kit's packages; its own build folder also caches the guest kernel and the package
# build, the cache folder the Debian system without the kit.
vmtest: deps-vm
	KIT_WERROR=$(if $(filter true,$(CI)),ON,) tests/vm/run.sh build-vm

# The kit for Windows (64- and 32-bit, MinGW-w64), a zip of it and an installer package per
# architecture (serialkit-VERSION-x64.msi, -x86.msi); the windows too for each architecture
# whose Qt for MinGW is in the machine's cache.
WIN_BUILD ?= build-windows
windows: deps-windows
	@scripts/windows-build.sh $(WIN_BUILD) $(JOBS) $(CMAKE_ARGS)

# That Qt, for both architectures, built once per machine from Debian's source into
# QT_MINGW_CACHE (default /var/cache/serialkit/qt-mingw).
windows-qt:
	@scripts/install-deps.sh base windows windows-qt
	@scripts/qt-mingw.sh x86_64 $(JOBS)
	@scripts/qt-mingw.sh i686 $(JOBS)

# Their tests under Wine, against the Linux emulators (built here for the host, with the
# scanner programs they are compared with). Only this lane asks for 32-bit Wine, which adds the
# i386 architecture to the machine.
WIN_HOST_SKIP = modemburn;scanpanel;taskend;bench;fuzz;tests;packaging
windows-test: windows
	@scripts/install-deps.sh wine32
	cmake -S . -B $(WIN_BUILD)/host $(CMAKE_ARGS) -DKIT_ONLY= -DKIT_SKIP="$(WIN_HOST_SKIP)"
	cmake --build $(WIN_BUILD)/host -j $(JOBS) --target modemsim scansim scanlist
	@scripts/windows-test.sh $(WIN_BUILD)

# The windowed programs are built for Windows only where a Qt for MinGW is at hand: keep their
# sources free of platform calls.
portable-check:
	@scripts/check-portable.sh

clean:
	rm -rf build build-asan build-tsan build-fuzz build-vm build-windows
