# Velmo: `make run` builds and starts the editor, `make test` builds the
# sanitized tree and runs every test. Both install missing Debian packages.

JOBS ?= $(shell nproc)
# Compiler cache entries are keyed on paths relative to the checkout, so a
# fresh clone reuses what an earlier build of the same sources compiled.
export CCACHE_BASEDIR := $(CURDIR)
BUILD_RUN  := build/release
BUILD_TEST := build/sanitize
BUILD_BENCH := build/bench

.PHONY: run test build deps bench clean format

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_RUN) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMO_TESTS=OFF
	cmake --build $(BUILD_RUN) -j $(JOBS)

run: build
	./$(BUILD_RUN)/src/app/velmo

test: deps
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMO_SANITIZE=ON -DVELMO_TESTS=ON
	cmake --build $(BUILD_TEST) -j $(JOBS)
	bash scripts/run-tests.sh $(BUILD_TEST)

bench: deps
	cmake -S . -B $(BUILD_BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMO_TESTS=OFF -DVELMO_BENCH=ON
	cmake --build $(BUILD_BENCH) -j $(JOBS)
	bash scripts/run-bench.sh $(BUILD_BENCH)

format:
	find src tests bench -name '*.cpp' -o -name '*.h' -o -name '*.c' | xargs clang-format -i

clean:
	rm -rf build
