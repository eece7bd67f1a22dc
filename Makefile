# Two everyday commands:
#   make example   builds the module and runs the example
#   make test      builds everything and runs every test (what CI runs)
# Others: make check (release tests only), make sanitize, make sanitize-python,
# make fuzz, make bench.
# PYTHON=/path/to/python3.12 selects the interpreter; by default the build
# finds CPython 3.12 by itself.

BUILD    ?= build
SANBUILD ?= build-sanitize
PYSANBUILD ?= build-asan-python
FUZZBUILD ?= build-fuzz
JOBS     ?= $(shell nproc)
FUZZ_SECONDS ?= 120
CMAKE_ARGS ?=
PYTHON_ARG := $(if $(PYTHON),-DPython3_EXECUTABLE=$(PYTHON),)

.PHONY: all build example test check sanitize sanitize-python fuzz bench clean

all: example

build:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(PYTHON_ARG) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

example: build
	PYTHONPATH=$(BUILD)/python $$(cmake -L -N $(BUILD) | sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p') examples/compose_example.py

check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

sanitize:
	cmake -S . -B $(SANBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_C_COMPILER=clang-14 -DTESVARO_SANITIZE=ON -DTESVARO_PYTHON_MODULE=OFF $(CMAKE_ARGS)
	cmake --build $(SANBUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SANBUILD) --output-on-failure -j $(JOBS)

# The extension module and the libraries built with g++'s AddressSanitizer
# and UBSan; the Python suites run against it, with the runtimes preloaded
# into the interpreter (the test environment is set by the build).
sanitize-python:
	cmake -S . -B $(PYSANBUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESVARO_SANITIZE_MODULE=ON \
	  $(PYTHON_ARG) $(CMAKE_ARGS)
	cmake --build $(PYSANBUILD) -j $(JOBS) --target _tesvaro_native_engine
	ctest --test-dir $(PYSANBUILD) -R '^py\.' --output-on-failure -j $(JOBS)

# Every fuzz/fuzz_*.cpp target runs for an equal share of FUZZ_SECONDS, on
# the shared Python seeds plus its own fuzz/seeds_<target> folder if any.
FUZZ_TARGETS := $(basename $(notdir $(wildcard fuzz/fuzz_*.cpp)))
FUZZ_SHARE = $(shell echo $$(( $(FUZZ_SECONDS) / $(words $(FUZZ_TARGETS)) > 0 ? $(FUZZ_SECONDS) / $(words $(FUZZ_TARGETS)) : 1 )))

fuzz:
	cmake -S . -B $(FUZZBUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_C_COMPILER=clang-14 -DTESVARO_SANITIZE=ON -DTESVARO_FUZZ=ON -DTESVARO_PYTHON_MODULE=OFF $(CMAKE_ARGS)
	cmake --build $(FUZZBUILD) -j $(JOBS) $(addprefix --target ,$(FUZZ_TARGETS))
	set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZBUILD)/corpus/$$t; \
	  seeds="fuzz/seeds"; if [ -d fuzz/seeds_$$t ]; then seeds="$$seeds fuzz/seeds_$$t"; fi; \
	  echo "== $$t ($(FUZZ_SHARE) s)"; \
	  $(FUZZBUILD)/$$t -max_total_time=$(FUZZ_SHARE) -max_len=4096 -timeout=10 \
	    -dict=fuzz/python.dict $(FUZZBUILD)/corpus/$$t $$seeds; \
	done

test: check sanitize sanitize-python fuzz

bench:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESVARO_BENCH=ON $(PYTHON_ARG) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)
	PYTHONPATH=$(BUILD)/python $$(cmake -L -N $(BUILD) | sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p') bench/bench_parse.py --native-bench $(BUILD)/bench_parse_only
	PYTHONPATH=$(BUILD)/python $$(cmake -L -N $(BUILD) | sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p') bench/bench_threads.py
	PYTHONPATH=$(BUILD)/python $$(cmake -L -N $(BUILD) | sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p') bench/bench_files_threads.py
	PYTHONPATH=$(BUILD)/python $$(cmake -L -N $(BUILD) | sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p') bench/bench_template_extract.py
	PYTHONPATH=$(BUILD)/python $$(cmake -L -N $(BUILD) | sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p') bench/bench_package_v2.py
	PYTHONPATH=$(BUILD)/python $$(cmake -L -N $(BUILD) | sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p') bench/bench_assembly.py
	PYTHONPATH=$(BUILD)/python $$(cmake -L -N $(BUILD) | sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p') bench/bench_materialize_state.py
	$(BUILD)/bench_materialize --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
	  --stdlib=$$($$(cmake -L -N $(BUILD) | sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p') -c 'import sysconfig; print(sysconfig.get_paths()["stdlib"])')

clean:
	rm -rf $(BUILD) $(SANBUILD) $(PYSANBUILD) $(FUZZBUILD)
