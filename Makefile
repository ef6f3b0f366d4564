# The two commands of the README:
#   make demo   runs both drivers against the built-in simulators
#   make test   installs what is missing, builds everything and runs every test
#
# Everything builds with CMake presets (CMakePresets.json) into build/<preset>.

PRESET ?= linux
BUILD := build/$(PRESET)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# Debian packages the build and the tests need.
DEB_PACKAGES := cmake ninja-build g++ make libgtest-dev libgmock-dev \
                g++-mingw-w64-i686 binutils-mingw-w64-i686

.PHONY: all deps configure build test test-linux test-asan test-tsan test-win32 demo clean

all: build

# Installs the missing packages when run as root (CI, a fresh machine);
# otherwise only says which are missing.
deps:
	@missing=""; for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	  else \
	    echo "missing packages (install them as root):$$missing"; exit 1; \
	  fi; \
	fi

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test-linux: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Every test again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake --preset asan
	cmake --build build/asan -j $(JOBS)
	ctest --test-dir build/asan --output-on-failure -j $(JOBS)

# ThreadSanitizer: run by hand (its slowdown does not suit every timing test
# on a small machine).
test-tsan: deps
	cmake --preset tsan
	cmake --build build/tsan -j $(JOBS)
	ctest --test-dir build/tsan --output-on-failure -j $(JOBS)

# The Windows DLLs must keep building with the mingw cross compiler.
test-win32: deps
	cmake --preset win32
	cmake --build build/win32 -j $(JOBS)
	sh tests/exports/check_exports.sh build/win32/xpressnet/ferlane.dll resources/ferlane.def exact i686-w64-mingw32-objdump
	sh tests/exports/check_exports.sh build/win32/dccpp/tramvel.dll resources/tramvel.def subset i686-w64-mingw32-objdump

test: test-linux test-asan test-win32

demo: build
	@sh host/demo.sh $(BUILD)

clean:
	rm -rf build
