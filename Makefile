# Front door: `make run`, `make check` and `make test` (see README.md).
BUILD      ?= build
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
PACKAGE_BUILD ?= build-package
TSAN_BUILD ?= build-tsan
SANITIZE_BUILD ?= build-sanitize
# Unset keeps what the build directory was configured with, so `make run`
# after `make test WERROR=ON` does not rebuild everything.
WERROR     ?=
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 5
CMAKE_ARGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: run check test build bench fuzz tsan sanitize package package-check clean format format-check

build:
	bash scripts/install-deps.sh build
	cmake -S . -B $(BUILD) $(CMAKE_ARGS) $(if $(WERROR),-DVERDANTH_WERROR=$(WERROR))
	cmake --build $(BUILD) -j $(JOBS) --target verdanth-agent

# Ctrl-C reaches make too, which then ends with the interrupt's status 130;
# the recipe's shell ignores it and the script gets it back, so the stop is
# reported once, by the script, without make's own error line.
run: build
	@trap '' INT; env --default-signal=INT bash scripts/run-dev.sh $(BUILD)/verdanth-agent || [ $$? -eq 130 ]

# The quick loop while changing the code: one tree, the unit tests and the
# tests against real peers (and the documents' checks). The end-to-end runs of
# the binary, the package, the development receiver and the fuzz, TSan and
# sanitizer trees are left to `make test`. Warnings fail here as they do in CI.
check:
	bash scripts/install-deps.sh test
	cmake -S . -B $(BUILD) $(CMAKE_ARGS) -DVERDANTH_WERROR=$(or $(WERROR),ON)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300 -LE '^(e2e|packaging|tools)$$'

# What CI runs (.ci/run): every test, every tree. Warnings fail the tests as
# they do in CI (WERROR=OFF to opt out).
test:
	bash scripts/install-deps.sh test
	$(MAKE) format-check
	cmake -S . -B $(BUILD) $(CMAKE_ARGS) -DVERDANTH_WERROR=$(or $(WERROR),ON)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300
	$(MAKE) fuzz
	bash scripts/fuzz-smoke.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)
	$(MAKE) tsan
	$(MAKE) sanitize SANITIZE_E2E=OFF
	$(MAKE) package-check

fuzz:
	CXX=clang++-16 cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERDANTH_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# The tests of what runs on several threads at once (the pool, the runner,
# every check against its real peer), under ThreadSanitizer: any report of a
# race fails the run. Only these are built, to keep CI within its budget.
TSAN_TARGETS = platform_worker_pool_test collector_check_runner_test collector_check_runner_peers_test \
               collector_http_check_test collector_redis_check_test collector_postgres_check_test \
               collector_mysql_check_test collector_nginx_check_test
tsan:
	bash scripts/install-deps.sh test
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERDANTH_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) --timeout 300 -L 'collector|platform' -E '_NOT_BUILT'

# The test suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
# Leaks inside the client libraries the agent loads are suppressed by the
# file named here; the agent children of the tests are given the same options.
SANITIZE_ENV = ASAN_OPTIONS=detect_stack_use_after_return=1:strict_string_checks=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitize/lsan.supp:print_suppressions=0

# SANITIZE_E2E=OFF leaves out the end-to-end tests (the agent binary run
# whole). The Python tests of packaging, docs and tools run no code of ours
# that the sanitizers watch.
SANITIZE_E2E ?= ON
sanitize:
	bash scripts/install-deps.sh test
	cmake -S . -B $(SANITIZE_BUILD) $(CMAKE_ARGS) -DVERDANTH_SANITIZE=ON -DVERDANTH_WERROR=$(or $(WERROR),ON) \
		-DVERDANTH_E2E_TESTS=$(SANITIZE_E2E)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) --timeout 300 \
		-LE '^(packaging|docs|tools)$$'

bench:
	bash scripts/install-deps.sh bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DVERDANTH_TESTS=OFF -DVERDANTH_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bash scripts/run-benchmarks.sh $(BENCH_BUILD)/bench

# The Debian package of a Release build: $(PACKAGE_BUILD)/verdanth-agent_<version>_<arch>.deb
package:
	bash scripts/install-deps.sh build
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DVERDANTH_TESTS=OFF $(if $(WERROR),-DVERDANTH_WERROR=$(WERROR))
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target verdanth-agent
	cd $(PACKAGE_BUILD) && cpack -G DEB

# That package installed and run under systemd in a podman container (as root;
# see scripts/package-check.sh), last in `make test`. Its cost on the 2-core
# development machine under a load of about 10: the Debian root, made once and
# then cached, 220 s (mmdebstrap 193 s, podman import 27 s); the checks in the
# container 60 s; the package's Release build about 4 min without a compiler
# cache. On a fresh machine that adds about 9 min to the 18.5 of `make test`.
package-check: package
	bash scripts/install-deps.sh package-check
	bash scripts/package-check.sh $(PACKAGE_BUILD)

# Every C++ file git knows of, formatted by the house style in .clang-format.
FORMAT_SOURCES = git ls-files -z -- '*.cpp' '*.h'

format:
	$(FORMAT_SOURCES) | xargs -0 clang-format -i

format-check:
	$(FORMAT_SOURCES) | xargs -0 clang-format --dry-run -Werror

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(PACKAGE_BUILD) $(TSAN_BUILD) $(SANITIZE_BUILD)
