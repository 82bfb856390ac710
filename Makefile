# SPDX-License-Identifier: Apache-2.0
# The front door; CMake does the building, on every processor. `make run`
# builds and runs the probe, `make check` installs what the tests need and
# runs every test of this machine; `make check-hosts` runs the
# confinements' tests on the hosts of tests/hosts/hosts (Debian 12 and 13)
# booted under qemu, which takes about 16 minutes on two cores without
# KVM, once their images are made. `make aarch64` cross-builds
# build-aarch64/confprobe; `make image` builds localhost/confprobe:latest
# (tagged with the version too) for linux/amd64 and linux/arm64 with podman.
# `make docs` writes the docs that come from confinements/ and the rows.

PREFIX ?= /usr/local

.PHONY: all run aarch64 image check check-hosts docs dist bench fuzz install clean

# CMake keeps the compiler a tree was first configured with: a CXX that
# names another compiler than build/'s configures build/ anew.
all:
	@if [ -n "$${CXX:-}" ] && [ -f build/CMakeCache.txt ] && \
	  [ "$$(readlink -f "$$(command -v "$$CXX")")" != \
	    "$$(readlink -f "$$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build/CMakeCache.txt)")" ]; then \
	  echo "build/ was configured with another compiler than $$CXX: configuring it anew"; \
	  rm -rf build/CMakeCache.txt build/CMakeFiles; \
	fi
	cmake --preset release
	cmake --build --preset release --parallel "$$(nproc)"

run: all
	./build/confprobe

aarch64:
	cmake --preset aarch64
	cmake --build --preset aarch64 --parallel "$$(nproc)"

image: all aarch64
	bash scripts/build-image build/confprobe build-aarch64/confprobe

check:
	bash scripts/check

check-hosts:
	bash scripts/check hosts

# The recipes' pages, the matrix and the README's table, from confinements/.
docs:
	bash scripts/docs

# The release files of the commit checked out, in dist/.
dist:
	bash scripts/dist

# Under sudo, the build tree (install_manifest.txt among it) goes back to
# the user who asked, or their next `make install PREFIX=~/.local` could
# not write to it.
install: all
	cmake --install build --prefix "$(PREFIX)"
	@if [ "$$(id -u)" -eq 0 ] && [ -n "$${SUDO_UID:-}" ]; then \
	  chown -R "$$SUDO_UID:$${SUDO_GID:-$$SUDO_UID}" build; fi

bench:
	bash bench/run

# confprobe-verdict's readers under libFuzzer and the sanitizers, a minute
# each (FUZZ_SECONDS=N for longer); `make check` replays their corpora.
fuzz:
	bash scripts/fuzz

clean:
	rm -rf build build-aarch64 build-fuzz dist
