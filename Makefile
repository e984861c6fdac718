# The front door. `make test` installs what is missing, builds and runs the suite.
PRESET ?= default

.PHONY: all deps build test asan bench demo install clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET)

test: build
	ctest --preset $(PRESET)

asan:
	$(MAKE) test PRESET=asan

bench: deps
	cmake --preset default >/dev/null
	cmake --build --preset default --target quevlan_bench
	build/default/bench/quevlan_bench

demo: build
	build/$(PRESET)/apps/quevlan/quevlan demo

PREFIX ?= /usr/local
install: build
	cmake --install build/$(PRESET) --prefix $(PREFIX)

clean:
	rm -rf build
