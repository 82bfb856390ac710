# The front door; CMake does the building. `make run` builds and runs the
# probe, `make check` installs what the tests need and runs them all.

.PHONY: all run check bench clean

all:
	cmake --preset release
	cmake --build --preset release

run: all
	./build/confprobe

check:
	bash scripts/install-test-deps
	cmake --preset check
	cmake --build --preset check
	ctest --preset check

bench:
	bash bench/run

clean:
	rm -rf build
