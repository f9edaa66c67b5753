# The front door: make build | make test | make demo | make bench | make sanitize
BUILD_DIR ?= build
CMAKE_GENERATOR ?= Ninja
JOBS ?= 2

.PHONY: setup configure build test test-cpp test-node sanitize demo appliance bench screenshots clean

setup:
	./scripts/setup

# Configured on every build: folders that appear later (a new program, the audio library) are picked up.
configure:
	@if [ -f $(BUILD_DIR)/CMakeCache.txt ]; then cmake -S . -B $(BUILD_DIR) >/dev/null; \
	else cmake -S . -B $(BUILD_DIR) -G "$(CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo; fi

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

demo: setup
	$(MAKE) build
	node engine/demo.js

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

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan
