# The two commands a newcomer needs are `make run` and `make test`; both set up the machine first
# (`make run` only with what the demo needs: no Windows lane).
#
# Lanes:
#   make check      the daily loop: the Linux build, the Linux GoogleTest suites and the interface
#                   checks. No Wine, no WebDriver journeys, no script-driven tests (packaging, the
#                   program killed mid-write, shell completions). About 90 s on two cores when the
#                   build is warm.
#   make test       everything that must pass before a merge: both builds, formatting, the interface,
#                   the fuzz smoke run, the Linux unit suites under ASan and UBSan, the Windows suites
#                   under Wine and every Linux test.
#   make test-sanitizers  the Linux unit suites (no app, no journeys) built and run once under
#                   AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer.
#   make test-linux / make test-windows   one system's whole ctest run; each builds first.
#   make test-tools the real coding tools configured and run against a logging relay (downloads).
#   make test-dist  the release installers checked for reproducibility, signing and upgrades.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
DEV := build/dev
WIN := build/windows-mingw

.PHONY: all setup setup-demo configure build build-windows check test test-linux test-windows test-ui test-fuzz test-sanitizers run dist test-dist format format-check fuzz clean test-tools

all: build

setup:
	@scripts/setup

setup-demo:
	@scripts/setup --demo

configure: setup
	@cmake --preset dev >/dev/null

build: configure
	@cmake --build $(DEV) -j$(JOBS)

build-windows: setup
	@cmake --preset windows-mingw >/dev/null
	@cmake --build $(WIN) -j$(JOBS)

# Every suite that must pass: the Linux suites (inside a private D-Bus session with an unlocked
# keyring, under a virtual display), the Windows suites under Wine, and the interface checks.
test: build build-windows
	@$(MAKE) --no-print-directory format-check
	@$(MAKE) --no-print-directory test-ui
	@$(MAKE) --no-print-directory test-fuzz
	@$(MAKE) --no-print-directory test-sanitizers
	@$(MAKE) --no-print-directory test-windows
	@$(MAKE) --no-print-directory test-linux

# The tests `make check` leaves out: those whose names are not "<suite>/<case>" are script-driven
# (e2e.* journeys, app.*, packaging.*, ui.*, shell.win32.*), and the three cli/ tests that run
# Python drivers against the real program.
CHECK_EXCLUDE := ^([a-z0-9_]+[.]|cli/(shells|backup_kills|hostile_relay)$$)

check: build
	@xvfb-run -a scripts/test-env ctest --test-dir $(DEV) --output-on-failure -j$(JOBS) --timeout 300 \
	  -E '$(CHECK_EXCLUDE)'
	@$(MAKE) --no-print-directory test-ui

test-linux: build
	@xvfb-run -a scripts/test-env ctest --test-dir $(DEV) --output-on-failure -j$(JOBS) --timeout 600

test-windows: build-windows
	@scripts/wine-ctest $(WIN) -j$(JOBS)

test-ui:
	@if [ -f ui/package.json ]; then cd ui && npm run --silent typecheck && npm run --silent lint && npm run --silent test; fi

# Replays the fuzz seeds and fuzzes each target for a short, bounded time; `make fuzz` runs longer.
# The fuzzer's own progress lines are kept out of sight; a fault fails the step and shows its report.
test-fuzz: setup
	@cmake --preset fuzz >/dev/null
	@cmake --build build/fuzz --target fuzz_toml_smoke >build/fuzz/smoke.log 2>&1 \
	  && tail -n 3 build/fuzz/smoke.log \
	  || { grep -v -E '^(#[0-9]+|INFO:)' build/fuzz/smoke.log; exit 1; }

# The unit suites (those made by kelvor_test_suite, labelled "unit") in their own build with the
# sanitizers on. The first report of any of them fails its test; leaks are reported at each process's
# end. Suppressions name third-party libraries only, each with its reason, in tests/sanitizers/.
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0

test-sanitizers: setup
	@cmake --preset asan >/dev/null
	@cmake --build build/asan -j$(JOBS) --target kelvor_unit_suites
	@$(SANITIZER_ENV) xvfb-run -a scripts/test-env ctest --test-dir build/asan --output-on-failure -j$(JOBS) \
	  --timeout 600 -L unit

fuzz: setup
	@cmake --preset fuzz >/dev/null
	@cmake --build build/fuzz --target fuzz_toml_long

# Not part of `make test`: installs the real Codex CLI, Claude Code, OpenCode and Pi (pinned in
# tests/tools-lane/package-lock.json, a few hundred MB from the npm registry), configures each with the
# built kelvor and runs it against a logging relay inside a loopback-only network namespace.
test-tools: build
	@tests/tools-lane/run $(DEV)

# The demo needs the app and the relay simulator of the development build, nothing of the Windows lane.
run: setup-demo
	@cmake --preset dev >/dev/null
	@cmake --build $(DEV) -j$(JOBS) --target kelvor-toolbox kelvor-relay-sim kelvor
	@scripts/run-demo

# Release builds of both installers into dist/, with SHA256SUMS. Not part of `make test`: two full
# release builds take long on a small machine; the tests make their installers from the test builds.
dist: setup
	@scripts/dist

# make dist checked for real: two runs give the same bytes, a test certificate signs, a second version
# upgrades the first under Wine. Several full release builds: run it before a release, not in `make test`.
test-dist: setup
	@python3 tests/packaging/dist_test.py . scripts/wine-run

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

format-check:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror

clean:
	@rm -rf build dist
