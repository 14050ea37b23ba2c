# Velmo: `make run` builds and starts the editor, `make test` builds the
# sanitized tree and runs every test. Both install missing Debian packages.

JOBS ?= $(shell nproc)
# Compiler cache entries are keyed on paths relative to the checkout, so a
# fresh clone reuses what an earlier build of the same sources compiled.
export CCACHE_BASEDIR := $(CURDIR)
BUILD_RUN  := build/release
BUILD_TEST := build/sanitize
BUILD_BENCH := build/bench
BUILD_TSAN := build/tsan
# Steps of the engine stress test under ThreadSanitizer (`make tsan`).
VELMO_STRESS_STEPS ?= 20000

.PHONY: run test build deps bench clean format tsan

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

# The engine's stress test, long, under ThreadSanitizer.
tsan: deps
	cmake -S . -B $(BUILD_TSAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMO_TSAN=ON -DVELMO_TESTS=ON
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target engine_stress
	VELMO_STRESS_STEPS=$(VELMO_STRESS_STEPS) bash scripts/run-tests.sh $(BUILD_TSAN) -R '^engine_stress$$'

bench: deps
	cmake -S . -B $(BUILD_BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMO_TESTS=OFF -DVELMO_BENCH=ON
	cmake --build $(BUILD_BENCH) -j $(JOBS)
	bash scripts/run-bench.sh $(BUILD_BENCH)

format:
	find src tests bench -name '*.cpp' -o -name '*.h' -o -name '*.c' | xargs clang-format -i

clean:
	rm -rf build
