# Two entry points: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
# Tests side by side: half again as many as cores. Twice as many on eight cores ended sooner (11.8 min), but
# walks then failed in two of three clean runs, waiting on their pages while the rest of the run took the cores.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 3 / 2 )))
FUZZ_BUILD ?= build-fuzz

.PHONY: deps configure build run test bench fuzz format clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/run.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 600

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target tz_bench
	bash bench/run.sh $(BUILD)

# The fuzz targets under libFuzzer with sanitizers (clang, own build folder), each for FUZZ_SECONDS (120).
# Not part of `make test`, which replays only the committed seed corpora.
fuzz:
	bash scripts/install-deps.sh --fuzz
	bash tests/fuzz/run.sh $(FUZZ_BUILD)

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
