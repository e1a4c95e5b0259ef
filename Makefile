# The two everyday commands: `make run` and `make test`. Both install what is
# missing first (scripts/install-deps, fast when everything is there).
JOBS ?= $(shell nproc)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
CMAKE_COMMON := -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
# The test build: AddressSanitizer and UBSan, with the unit tests.
TEST_OPTIONS := -DCMAKE_BUILD_TYPE=Debug -DVORQ_SANITIZE=ON -DVORQ_TESTS=ON
# A build folder is configured when it is new or this file (its options)
# changed; otherwise ninja configures it again by itself when a CMake file, a
# source folder's list of files or git's HEAD changed. So a build with
# nothing changed does nothing.
configure = [ $(1)/build.ninja -nt Makefile ] || cmake -S . -B $(1) $(CMAKE_COMMON) $(2) >/dev/null

.PHONY: deps build run test test-build test-busy test-unit test-e2e check-layers sweep lint bench fuzz clean

deps:
	@bash scripts/install-deps

build: deps
	@$(call configure,build,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORQ_TESTS=OFF)
	@ninja -C build -j $(JOBS) vorqlogger

run: build
	./build/vorqlogger $(ARGS)

# A package includes only packages below it (the order is in the script).
check-layers:
	@python3 scripts/check-layers --self-test && python3 scripts/check-layers

# The longest a test file may run, and a test that sets no limit of its
# own: about twice what the slowest files (browser-logentry-taken,
# browser-menus) took with two copies of `make test-busy` at once on the
# 8-core machine (past 850 s each, at a load of 90 to 130).
TEST_FILE_LIMIT_MS ?= 1800000

# Unit tests build with AddressSanitizer and UBSan; end-to-end and browser
# tests drive the real program from `make build`. The package order is
# checked first. The request sweep sends hostile requests to every route of
# the sanitizer build of the program: the same fixed seeds every run, 5,120
# requests in all (it prints the count and the seeds; `make sweep
# VORQ_SWEEP_SEEDS=<seed> VORQ_SWEEP_SECONDS=0` sends one seed's requests
# alone, the same in every replay), and checks that one seed swept twice
# gets the same answers.
#
# Every test ends all it started: each step runs under scripts/no-leftovers,
# which names and ends any process the step's tests left running, and
# fails. A test file that hangs fails fast, saying which test and which step
# were under way: the test support gives up a minute after a file's last
# test, and the runner ends a file after TEST_FILE_LIMIT_MS.
test: test-build
	@cd build-test && ASAN_OPTIONS=detect_leaks=1 bash ../scripts/no-leftovers -- ctest --output-on-failure -j $(JOBS) --timeout 300
	@VORQ_SWEEP_BIN=$(CURDIR)/build-test/vorqlogger bash scripts/no-leftovers -- node --test tests/request-sweep.mjs
	@VORQ_BIN=$(CURDIR)/build/vorqlogger bash scripts/no-leftovers -- node --test --test-concurrency=$(JOBS) --test-timeout=$(TEST_FILE_LIMIT_MS) tests/

# Everything `make test` builds, and the package order, without a test.
test-build: check-layers build
	@$(call configure,build-test,$(TEST_OPTIONS))
	@ninja -C build-test -j $(JOBS)

# `make test` while every core is kept busy by other processes (one busy loop
# per core at normal priority, scripts/busy-cores), as on a loaded machine: a
# test that passes only on a quick one fails here. The builds come first,
# unloaded, as they only take longer under load. CI runs this.
test-busy: test-build
	@bash scripts/busy-cores -- $(MAKE) --no-print-directory test

# The request sweep alone, for changes to the server: a new seed each run
# (printed), for VORQ_SWEEP_SECONDS (600 by default); VORQ_SWEEP_SEEDS=<seed>
# with the same VORQ_SWEEP_SECONDS replays a run (0 seconds: the seed's
# fixed number of requests, as in `make test`).
VORQ_SWEEP_SECONDS ?= 600
sweep: deps
	@$(call configure,build-test,$(TEST_OPTIONS))
	@ninja -C build-test -j $(JOBS) vorqlogger
	@VORQ_SWEEP_BIN=$(CURDIR)/build-test/vorqlogger VORQ_SWEEP_SECONDS=$(VORQ_SWEEP_SECONDS) node --test tests/request-sweep.mjs

# Clang's thread-safety analysis over every source, tests included (the
# lock annotations of util/mutex.hpp). It needs only the test build's
# compile commands, not the build itself. Kept out of `make test`: it parses
# every file once more with clang, several minutes on two cores.
lint: deps
	@bash scripts/install-deps lint
	@$(call configure,build-test,$(TEST_OPTIONS))
	@JOBS=$(JOBS) bash scripts/thread-safety build-test

bench: deps
	@cmake -S . -B build-bench $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DVORQ_TESTS=OFF -DVORQ_BENCH=ON >/dev/null
	@ninja -C build-bench -j $(JOBS)
	@# The sample log's file is written anew by the first benchmark that reads it.
	@rm -f build-bench/bench/sample_log*.adi
	@for b in build-bench/bench/*_bench; do echo "== $$b"; $$b; done
	@# The reader once more on fresh memory, as the program's first open sees it.
	@echo "== build-bench/bench/adif_bench (VORQ_BENCH_COLD=1)"; VORQ_BENCH_COLD=1 build-bench/bench/adif_bench --benchmark_filter=ReadWithNotes

# clang 16: the oldest clang whose C++23 mode builds against libstdc++ 12.
fuzz:
	@bash scripts/install-deps fuzz
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORQ_TESTS=OFF -DVORQ_FUZZ=ON >/dev/null
	@ninja -C build-fuzz -j $(JOBS) fuzzers
	@# New inputs go to build-fuzz/corpus (the fixtures are only seeds); crashes to build-fuzz/.
	@mkdir -p build-fuzz/corpus
	@for f in build-fuzz/fuzz/*_fuzz; do echo "== $$f"; $$f -max_total_time=$${FUZZ_SECONDS:-60} -artifact_prefix=build-fuzz/ build-fuzz/corpus src/adif/testdata 2>&1 | tail -5; done

clean:
	rm -rf build build-test build-bench build-fuzz
