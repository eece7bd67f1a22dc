# Finds the CPython 3.12 interpreter the module is built for.
# Order: -DPython3_EXECUTABLE, the PYTHON environment variable, pyenv's
# 3.12 installation, then python3.12 on PATH.
if(NOT Python3_EXECUTABLE AND DEFINED ENV{PYTHON} AND NOT "$ENV{PYTHON}" STREQUAL "")
  set(Python3_EXECUTABLE "$ENV{PYTHON}")
endif()
if(NOT Python3_EXECUTABLE)
  find_program(_pyenv pyenv HINTS $ENV{HOME}/.pyenv/bin /root/.pyenv/bin)
  if(_pyenv)
    execute_process(COMMAND ${_pyenv} prefix 3.12.1 OUTPUT_VARIABLE _prefix
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
    if(_rc EQUAL 0 AND EXISTS "${_prefix}/bin/python3.12")
      set(Python3_EXECUTABLE "${_prefix}/bin/python3.12")
    endif()
  endif()
endif()
if(NOT Python3_EXECUTABLE)
  file(GLOB _candidates $ENV{HOME}/.pyenv/versions/3.12*/bin/python3.12
                        /root/.pyenv/versions/3.12*/bin/python3.12)
  if(_candidates)
    list(SORT _candidates)
    list(GET _candidates -1 Python3_EXECUTABLE)
  endif()
endif()
if(NOT Python3_EXECUTABLE)
  find_program(Python3_EXECUTABLE python3.12)
endif()
set(Python3_EXECUTABLE "${Python3_EXECUTABLE}" CACHE FILEPATH "CPython 3.12 interpreter")

find_package(Python3 3.12 EXACT REQUIRED COMPONENTS Interpreter Development.Module)
message(STATUS "Building for ${Python3_EXECUTABLE} (${Python3_VERSION})")

# A newer interpreter, to check that the abi3 module loads there as well.
if(NOT TESVARO_PYTHON_NEXT)
  file(GLOB _next $ENV{HOME}/.pyenv/versions/3.13*/bin/python3.13
                  /root/.pyenv/versions/3.13*/bin/python3.13)
  if(_next)
    list(GET _next 0 _next_first)
    set(TESVARO_PYTHON_NEXT "${_next_first}" CACHE FILEPATH "A newer CPython for the abi3 load test")
  endif()
endif()
