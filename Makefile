# The front door; CMake does the building. `make run` builds and runs the
# probe, `make check` installs what the tests need and runs them all.

PREFIX ?= /usr/local

.PHONY: all run check bench install clean

all:
	cmake --preset release
	cmake --build --preset release

run: all
	./build/confprobe

check:
	bash scripts/check

install: all
	cmake --install build --prefix "$(PREFIX)"

bench:
	bash bench/run

clean:
	rm -rf build
