# SPDX-License-Identifier: Apache-2.0
# The front door; CMake does the building. `make run` builds and runs the
# probe, `make check` installs what the tests need and runs them all.
# `make aarch64` cross-builds build-aarch64/confprobe; `make image` builds
# localhost/confprobe:latest for linux/amd64 and linux/arm64 with podman.
# `make matrix` writes the README's matrix from the tests' rows.

PREFIX ?= /usr/local

.PHONY: all run aarch64 image check matrix dist bench install clean

all:
	cmake --preset release
	cmake --build --preset release

run: all
	./build/confprobe

aarch64:
	cmake --preset aarch64
	cmake --build --preset aarch64

image: all aarch64
	bash scripts/build-image build/confprobe build-aarch64/confprobe

check:
	bash scripts/check

# The README's matrix, from the rows the recipes in tests/confinement/ declare.
matrix:
	bash scripts/matrix

# The release files of the commit checked out, in dist/.
dist:
	bash scripts/dist

install: all
	cmake --install build --prefix "$(PREFIX)"

bench:
	bash bench/run

clean:
	rm -rf build build-aarch64 dist
