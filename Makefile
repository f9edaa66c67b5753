# The front door: make build | make test | make demo | make bench | make sanitize | make fuzz | make chaos |
# make package
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_GENERATOR ?= Ninja
JOBS ?= 2

.PHONY: setup configure build test test-cpp test-node sanitize chaos demo appliance bench screenshots fuzz clean \
	format format-check lint package package-test

setup:
	./scripts/setup

# Configured on every build: folders that appear later (a new program, the audio library) are picked up.
# Every program and test is switched on, also in a tree that make demo configured for the engine alone.
ALL_PROGRAMS = -DTOLVAR=ON -DTOUCHUI=ON -DKEYREMOTE=ON -DBUILD_TESTING=ON
configure:
	@if [ -f $(BUILD_DIR)/CMakeCache.txt ]; then cmake -S . -B $(BUILD_DIR) $(ALL_PROGRAMS) >/dev/null; \
	else cmake -S . -B $(BUILD_DIR) -G "$(CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(ALL_PROGRAMS); fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: setup
	$(MAKE) build
	$(MAKE) test-cpp
	$(MAKE) test-node

test-cpp:
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

test-node:
	@if ls engine/test/*.test.js >/dev/null 2>&1; then \
	  ./scripts/node-tests; \
	fi

# The tests again in sanitizer builds (build-asan, build-tsan); see scripts/sanitize.
sanitize: setup
	JOBS=$(JOBS) ./scripts/sanitize

# Random engine calls against failing servers on the JACK and ALSA routes, CHAOS_SECONDS each; fails on
# any call that does not answer, a crash or a sanitizer report. CHAOS_SEED replays a run (scripts/chaos).
CHAOS_SECONDS ?= 120
chaos: setup
	$(MAKE) build
	CHAOS_SECONDS=$(CHAOS_SECONDS) ./scripts/chaos

# Only the engine's packages and the addon: a quick first run (scripts/demo; its log is build/demo/setup.log).
demo:
	BUILD_DIR=$(BUILD_DIR) BUILD_TYPE=$(BUILD_TYPE) CMAKE_GENERATOR="$(CMAKE_GENERATOR)" JOBS=$(JOBS) ./scripts/demo

# The whole endpoint: broker, zone service (the demo album or MUSIC=folder), keyremote, touchui.
appliance: setup
	$(MAKE) build
	node appliance/run-appliance.js

bench: setup
	$(MAKE) build
	@for b in bench/*; do [ -x "$$b" ] && { echo "== $$b"; "$$b" || exit 1; }; done; true

screenshots: setup
	$(MAKE) build
	cmake --build $(BUILD_DIR) --target screenshots

# Debian packages of the engine, touchui, keyremote and the zone service in build/packages/, each checked by
# lintian (scripts/package); package-test installs them with apt, runs the installed zone service and purges.
package: setup
	$(MAKE) configure
	BUILD_DIR=$(BUILD_DIR) JOBS=$(JOBS) ./scripts/package

package-test: package
	./scripts/package-test

# libFuzzer targets (fuzz/) in a clang tree of their own, every library under ASan and UBSan;
# each target runs FUZZ_SECONDS on a copy of its seed corpus (fuzz/run).
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_FLAGS = -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
fuzz: setup
	@if [ -f $(FUZZ_DIR)/CMakeCache.txt ]; then cmake -S . -B $(FUZZ_DIR) >/dev/null; \
	else cmake -S . -B $(FUZZ_DIR) -G "$(CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON \
	  -DBUILD_TESTING=OFF -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_C_FLAGS="$(FUZZ_FLAGS)" -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"; fi
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	FUZZ_SECONDS=$(FUZZ_SECONDS) ./fuzz/run $(FUZZ_DIR)

# One C++ style (.clang-format) over every tracked source; format-check fails on drift without touching files.
CLANG_FORMAT ?= clang-format-14
CXX_SOURCES = git ls-files -z '*.c' '*.cpp' '*.h'
format:
	$(CXX_SOURCES) | xargs -0 $(CLANG_FORMAT) -i

format-check:
	$(CXX_SOURCES) | xargs -0 $(CLANG_FORMAT) --dry-run --Werror

# ESLint over the JavaScript (eslint.config.js).
lint: setup
	npx --no-install eslint --max-warnings 0 .

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan $(FUZZ_DIR)
