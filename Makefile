# Two entry points: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
# Tests side by side: twice as many as cores, since most of them spend their time waiting (page walks on their
# pages, transfers trickled on purpose, dialogs held open, replies delayed on purpose) rather than computing: on 8
# cores a whole run used well under half the processor time its test phase had. Below four cores the processor is
# what they wait for, and half again as many as cores stay.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) >= 4 ? $(JOBS) * 2 : $(JOBS) * 3 / 2 )))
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
