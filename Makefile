# The front door. `make test` installs what is missing, builds and runs the suite.
PRESET ?= default

.PHONY: all deps build test asan tsan clang format-check bench demo install clean fuzz fuzz-build fuzz-smoke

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

# ThreadSanitizer over the tests that cross threads (label "threads").
tsan:
	$(MAKE) test PRESET=tsan

# The whole suite built with clang (build/clang).
clang:
	$(MAKE) test PRESET=clang

# clang-format over the C++ files changed against main (scripts/check-format).
format-check: deps
	scripts/check-format

bench: deps
	cmake --preset default >/dev/null
	cmake --build --preset default --target quevlan_bench
	build/default/bench/quevlan_bench

# The host's output against its goals and floors: instructions per epoch of
# whole replays (callgrind), the writers and a replay to RINEX timed.
.PHONY: bench-output
bench-output: deps
	bench/callgrind-replay
	bench/output-ratios

# A simulated day replayed (peak RSS, live blocks, RINEX complete), and N live
# receivers against one host process; both print a table (docs/performance.md).
.PHONY: soak scale
soak: deps
	bench/soak

scale: deps
	bench/scale

# Only the programs and the plug-in the demo runs, not the suite: three
# simulated stations and quevlan run for DEMO_SECONDS (default 30), the
# archive in demo-output/network/archive.
demo: deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) --target quevlan quevlan-sim quevlan_plugin
	scripts/demo-network build/$(PRESET) demo-output/network

# libFuzzer targets (clang): each runs FUZZ_SECONDS on a copy of its seeds in
# build/fuzz/corpus-<target>; a crash leaves its input in build/fuzz/.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = framer waas met config crx writers cli stations bus

fuzz-build: deps
	cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build build/fuzz --parallel

fuzz: fuzz-build
	@set -e; for t in $(FUZZ_TARGETS); do \
	  rm -rf build/fuzz/corpus-$$t; cp -r fuzz/corpus/$$t build/fuzz/corpus-$$t; \
	  echo "fuzz: $$t for $(FUZZ_SECONDS) s"; \
	  build/fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build/fuzz/$$t- build/fuzz/corpus-$$t 2>build/fuzz/$$t.log \
	    || { tail -40 build/fuzz/$$t.log; exit 1; }; \
	  grep -E "^#[0-9]+.*DONE|stat::number_of_executed_units|stat::average_exec_per_sec" build/fuzz/$$t.log; \
	done

fuzz-smoke:
	$(MAKE) fuzz FUZZ_SECONDS=10

# The CI's form: every target for a minute.
.PHONY: fuzz-ci
fuzz-ci:
	$(MAKE) fuzz FUZZ_SECONDS=60

# make install [PREFIX=/opt/quevlan] [DESTDIR=/tmp/stage]: bin/, lib/ (the
# shared libraries), lib/quevlan/ (the plug-in) and share/doc/quevlan/.
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install build/$(PRESET) --prefix "$(PREFIX)"

# The Debian package build/package/quevlan_VERSION_ARCH.deb, built in
# build/deb for /usr; scripts/package-check installs and removes it.
.PHONY: package package-check
package: deps
	cmake --preset package >/dev/null
	cmake --build --preset package $(if $(JOBS),-j $(JOBS))
	rm -f build/package/quevlan_*.deb
	cd build/deb && cpack -G DEB
	rm -rf build/package/_CPack_Packages
	@ls build/package/*.deb

package-check: package
	scripts/package-check

clean:
	rm -rf build
