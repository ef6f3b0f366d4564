# The two commands of the README:
#   make demo   runs both drivers against the built-in simulators
#   make test   installs what is missing, builds everything and runs every test
#
# Everything builds with CMake presets (CMakePresets.json) into build/<preset>.

PRESET ?= linux
BUILD := build/$(PRESET)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# Debian packages (Debian 12 "bookworm"). What builds the drivers, dgi
# (its line editing and dgi web) and the simulators: all that make demo and
# make install need.
BUILD_PACKAGES := cmake ninja-build g++ make libedit-dev nlohmann-json3-dev libcpp-httplib-dev pkgconf
# And for the tests: GoogleTest, the Windows cross compiler, clang and
# libFuzzer's runtime.
TEST_PACKAGES := libgtest-dev libgmock-dev g++-mingw-w64-i686 binutils-mingw-w64-i686 clang libclang-rt-14-dev
DEB_PACKAGES := $(BUILD_PACKAGES) $(TEST_PACKAGES)
# And for the Windows tests under Wine (32-bit Wine needs the i386
# architecture). Without them, and not root, those tests are skipped.
WINE_PACKAGES := wine wine32:i386 xvfb xauth
# And for the browser tests of dgi web (tests/host/web; their npm packages are
# installed by the tests themselves). Node.js only where there is none.
WEB_PACKAGES := chromium $(if $(shell command -v node 2>/dev/null),,nodejs npm)

.PHONY: all deps deps-build deps-win32 configure build test test-linux test-web test-asan test-tsan test-win32 test-wine \
        test-fuzz test-install soak demo install uninstall dist-win32 bench format clean

all: build

# What demo and install build: a release build with no tests, in
# build/release, installed under PREFIX (DESTDIR in front, for a package
# or a test).
PREFIX ?= /usr/local
RELEASE := build/release

# $(call install-packages,LIST): installs what of LIST is missing when run
# as root; otherwise says what is missing and fails.
define install-packages
	@installed() { dpkg-query -W -f='$${Status}' $$1 2>/dev/null | grep -q "install ok installed"; }; \
	missing=""; for p in $(1); do installed $$p || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ] && [ "$$(id -u)" = 0 ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	elif [ -n "$$missing" ]; then echo "missing packages (install them as root):$$missing"; exit 1; fi
endef

# The build packages alone (make demo, make install), and what the Windows
# package needs.
WIN32_PACKAGES := cmake ninja-build make g++-mingw-w64-i686 binutils-mingw-w64-i686
deps-build:
	$(call install-packages,$(BUILD_PACKAGES))
deps-win32:
	$(call install-packages,$(WIN32_PACKAGES))

# Installs the missing packages when run as root (CI, a fresh machine);
# otherwise only says which are missing (a missing Wine package only skips
# the Windows tests).
deps:
	@installed() { dpkg-query -W -f='$${Status}' $$1 2>/dev/null | grep -q "install ok installed"; }; \
	missing=""; for p in $(DEB_PACKAGES); do installed $$p || missing="$$missing $$p"; done; \
	wine=""; for p in $(WINE_PACKAGES); do installed $$p || wine="$$wine $$p"; done; \
	web=""; for p in $(WEB_PACKAGES); do installed $$p || web="$$web $$p"; done; \
	if [ -n "$$missing$$wine$$web" ] && [ "$$(id -u)" = 0 ]; then \
	  echo "installing:$$missing$$wine$$web"; \
	  if [ -n "$$wine" ]; then dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386; fi; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing $$wine $$web; \
	else \
	  if [ -n "$$wine" ]; then echo "missing packages for the Windows tests (install them as root):$$wine"; fi; \
	  if [ -n "$$web" ]; then echo "missing packages for the browser tests (install them as root):$$web"; fi; \
	  if [ -n "$$missing" ]; then echo "missing packages (install them as root):$$missing"; exit 1; fi; \
	fi

# make test builds with warnings as errors (so do the sanitizer, fuzz and
# Windows presets); make build alone only warns.
WERROR ?= OFF
test test-linux test-web: WERROR = ON

configure: deps
	cmake --preset $(PRESET) -DDGI_WERROR=$(WERROR)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The Wine tests (label "wine") run in test-wine, once the DLLs are built.
test-linux: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE wine

# dgi web in headless Chromium alone (also part of test-linux).
test-web: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L web

# Every test again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake --preset asan
	cmake --build build/asan -j $(JOBS)
	ctest --test-dir build/asan --output-on-failure -j $(JOBS) -LE wine

# Every test again under ThreadSanitizer.
test-tsan: deps
	cmake --preset tsan
	cmake --build build/tsan -j $(JOBS)
	TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp $$TSAN_OPTIONS" \
	  ctest --test-dir build/tsan --output-on-failure -j $(JOBS) -LE wine

# The Windows DLLs must keep building with the mingw cross compiler.
test-win32: deps
	cmake --preset win32
	cmake --build build/win32 -j $(JOBS)
	sh tests/resources/check_exports.sh build/win32/xpressnet/ferlane.dll resources/ferlane.def exact i686-w64-mingw32-objdump
	sh tests/resources/check_exports.sh build/win32/dccpp/tramvel.dll resources/tramvel.def exact i686-w64-mingw32-objdump

# The Windows DLLs in a Windows process under Wine and Xvfb (tests/wine):
# started through their dialogs against the simulators. Skipped, saying
# why, where Wine is missing and cannot be installed; in CI that fails.
test-wine: build test-win32
	@rc=0; sh tests/wine/run_wine.sh --check || rc=$$?; \
	if [ $$rc = 0 ]; then \
	  rm -f $(BUILD)/tests/wine/stop-times.txt; \
	  ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L wine || rc=$$?; \
	  cat $(BUILD)/tests/wine/stop-times.txt 2>/dev/null || true; \
	fi; \
	[ $$rc = 0 ] || [ $$rc = 77 ]

# The libFuzzer targets (fuzz/, clang with ASan and UBSan; README, Fuzzing):
# each runs a short while on its seed corpus; a crash, a broken promise or a
# hang fails.
FUZZ_SECONDS ?= 10
FUZZ_JOBS ?= 4
test-fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	bash fuzz/run_fuzz.sh build/fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

test: test-linux test-win32 test-wine test-asan test-tsan test-fuzz test-install

# The long fault soak (README, "Fault soak"): SOAK_REQUESTS random requests
# through each driver against its simulator with random faults; the short
# one runs with the tests (label soak).
SOAK_REQUESTS ?= 100000
soak: configure
	cmake --build $(BUILD) -j $(JOBS) --target dgi_soak
	@rc=0; \
	$(BUILD)/soak/dgi_soak --driver ferlane --requests $(SOAK_REQUESTS) || rc=1; \
	$(BUILD)/soak/dgi_soak --driver tramvel --requests $(SOAK_REQUESTS) || rc=1; \
	exit $$rc

demo: deps-build
	cmake --preset release
	@cmake --build $(RELEASE) -j $(JOBS) --target dgi ferlane tramvel xpnsim dccppsim && sh host/demo.sh $(RELEASE)

# dgi, xpnsim and dccppsim in PREFIX/bin, the two drivers in PREFIX/lib
# (where dgi looks for them), the public headers in PREFIX/include, the
# READMEs in PREFIX/share/doc/ferlane-tramvel. The list of what went where
# is build/release/install_manifest.txt; make uninstall (with the same
# DESTDIR) removes it again.
install: deps-build
	cmake --preset release -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(RELEASE) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE)

uninstall:
	@m=$(RELEASE)/install_manifest.txt; \
	if [ ! -f "$$m" ]; then echo "nothing to uninstall: no $$m (make install writes it)"; exit 1; fi; \
	while IFS= read -r f || [ -n "$$f" ]; do rm -f "$(DESTDIR)$$f" && echo "removed $(DESTDIR)$$f"; done < "$$m"; \
	for d in $$(sed -n 's|/[^/]*$$||p' "$$m" | sort -u); do \
	  case "$$d" in */share/doc/ferlane-tramvel) rmdir "$(DESTDIR)$$d" 2>/dev/null || true;; esac; \
	done; rm -f "$$m"

# The Windows package: both DLLs, dgi.exe and where a host control program
# wants them, as a folder and a zip in build/dist.
DIST_WIN32 := build/dist/ferlane-tramvel-win32
dist-win32: deps-win32
	cmake --preset win32 -DDGI_WERROR=OFF
	cmake --build build/win32 -j $(JOBS) --target ferlane tramvel dgi
	rm -rf $(DIST_WIN32) $(DIST_WIN32).zip && mkdir -p $(DIST_WIN32)
	cp build/win32/xpressnet/ferlane.dll build/win32/dccpp/tramvel.dll build/win32/host/dgi.exe $(DIST_WIN32)/
	sed 's/$$/\r/' resources/README-Windows.txt > $(DIST_WIN32)/README.txt
	cd build/dist && cmake -E tar cf ferlane-tramvel-win32.zip --format=zip ferlane-tramvel-win32
	@echo "build/dist/ferlane-tramvel-win32.zip:" && ls -1 $(DIST_WIN32) | sed 's/^/  /'

# make install into a scratch DESTDIR, then the installed dgi drives the
# installed simulator, and make uninstall leaves nothing behind.
test-install:
	$(MAKE) install DESTDIR=$(CURDIR)/$(RELEASE)/install-check
	sh tests/install/run_installed.sh $(CURDIR)/$(RELEASE)/install-check $(PREFIX)
	$(MAKE) uninstall DESTDIR=$(CURDIR)/$(RELEASE)/install-check
	@left=$$(find $(RELEASE)/install-check -type f | wc -l); [ "$$left" = 0 ] || { echo "left after uninstall:"; find $(RELEASE)/install-check -type f; exit 1; }

# Benchmarks (bench/; README, Performance): the bench preset, the benchmark
# programs and what they load, the micro benchmarks and the load harness,
# whose table also goes to build/bench/bench-results.md. Installs (as root)
# only what that build needs, not the Windows or browser tools.
BENCH_PACKAGES := $(filter-out %-mingw-w64-i686,$(DEB_PACKAGES)) libbenchmark-dev

bench:
	$(call install-packages,$(BENCH_PACKAGES))
	cmake --preset bench
	cmake --build build/bench -j $(JOBS) --target bench_all
	build/bench/bench/bench_ferlane --benchmark_min_time=0.2
	build/bench/bench/bench_tramvel --benchmark_min_time=0.2
	build/bench/bench/bench_e2e --out build/bench/bench-results.md

# The C and C++ sources in the shape of .clang-format (Debian: clang-format).
FORMAT_DIRS := core xpressnet dccpp host sim tests bench fuzz soak
format:
	git ls-files $(foreach d,$(FORMAT_DIRS),'$(d)/*.cpp' '$(d)/*.h' '$(d)/*.c') | xargs clang-format -i

clean:
	rm -rf build
