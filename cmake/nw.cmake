# Build helpers shared by every module folder.

# Platform variants are sibling files: foo_posix.cpp and foo_win32.cpp. Each build takes the
# ones of its own platform and leaves out the others.
if(WIN32)
  set(NW_PLATFORM win32)
  set(NW_OTHER_PLATFORM posix)
else()
  set(NW_PLATFORM posix)
  set(NW_OTHER_PLATFORM win32)
endif()

set(NW_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
if(NW_WERROR)
  list(APPEND NW_WARNINGS -Werror)
endif()

# nw_library(NAME DIR [DEPS dep...])
# One static library from every .cpp directly inside DIR (new files are picked up at the next
# build); a folder with headers only gives an INTERFACE library. Dependencies are public, so the
# layering reads off the CMakeLists files.
function(nw_library name dir)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  # For the layering test, which compares these links with cmake/layers.cmake.
  set_property(GLOBAL APPEND PROPERTY NW_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY NW_LIBRARY_LINKS_${name} "${A_DEPS}")
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_${NW_OTHER_PLATFORM}\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE ${NW_WARNINGS})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# nw_executable(NAME SOURCES... [DEPS dep...]) — lands in build/bin.
function(nw_executable name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  add_executable(${name} ${A_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE ${NW_WARNINGS})
  # Crash dumps print stack traces; exported symbols give them function names.
  if(NOT WIN32)
    target_link_options(${name} PRIVATE -rdynamic)
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  set_property(GLOBAL APPEND PROPERTY NW_EXECUTABLES ${name})
endfunction()

# nw_tests(DIR [DEPS dep...] [LABELS label...])
# Every DIR/*_test.cpp becomes its own test executable test_<dir>_<name> and one CTest entry, so
# a broken or slow test file never holds up the others. Labels let scripts/test pick test sets
# (for example "tsan" for the runtime tests).
function(nw_tests dir)
  cmake_parse_arguments(A "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
  string(REPLACE "/" "_" prefix ${dir})
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    string(REGEX REPLACE "_test$" "" base ${base})
    set(exe test_${prefix}_${base})
    if(WIN32 AND NOT exe IN_LIST NW_WIN32_TESTS)
      continue()
    endif()
    add_executable(${exe} ${t})
    target_compile_options(${exe} PRIVATE ${NW_WARNINGS} -Wno-conversion)
    target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${exe} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock nw_gtest_main)
    target_compile_definitions(${exe} PRIVATE
      NW_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      NW_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
    add_test(NAME ${exe} COMMAND ${exe})
    # An executable that skipped tests (and failed none) exits 77: CTest lists it as skipped,
    # so a machine without the captures or str2str does not read as all tests passed. Matching
    # GoogleTest's "[  SKIPPED ]" text instead would also hide a failure in the same executable.
    set_tests_properties(${exe} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
    if(A_LABELS)
      set_tests_properties(${exe} PROPERTIES LABELS "${A_LABELS}")
    endif()
  endforeach()
endfunction()

# nw_layering_test() — the CTest entry "layering": cmake/check_layers.cmake over src with the
# links of every nw_library so far (call it after the src folders are added); and
# "layering_check", the check's own test.
function(nw_layering_test)
  # The check reads sources and CMake files only; the Linux build runs it.
  if(WIN32)
    return()
  endif()
  get_property(libs GLOBAL PROPERTY NW_LIBRARIES)
  set(text "# Written by nw_layering_test at configure time.\n")
  foreach(l ${libs})
    get_property(links GLOBAL PROPERTY NW_LIBRARY_LINKS_${l})
    string(APPEND text "set(NW_LINKS_${l} \"${links}\")\n")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/nw_library_links.cmake CONTENT "${text}" @ONLY)
  add_test(NAME layering
           COMMAND ${CMAKE_COMMAND} -DNW_SRC=${PROJECT_SOURCE_DIR}/src
                   -DNW_LINKS=${CMAKE_BINARY_DIR}/nw_library_links.cmake
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake)
  # The check itself, over a small tree with one fault of each kind.
  add_test(NAME layering_check
           COMMAND ${CMAKE_COMMAND} -DNW_SOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -P ${PROJECT_SOURCE_DIR}/tests/layering/check_layers_test.cmake)
endfunction()

# The test executables that run under Wine (tests/win32_tests.cmake). A static library need not
# wait for the libraries it links, so one that builds does not stop at one that does not yet.
if(WIN32)
  set(CMAKE_OPTIMIZE_DEPENDENCIES ON)
  include(${PROJECT_SOURCE_DIR}/tests/win32_tests.cmake)
endif()

# nw_win32_pending(TARGET...) — on Windows, the named targets do not build yet: they leave "all",
# and so does every program that links one of them, directly or through other libraries. Static
# libraries above them still build, as they link nothing.
function(nw_win32_pending)
  if(NOT WIN32)
    return()
  endif()
  foreach(t ${ARGN})
    if(TARGET ${t})
      set_target_properties(${t} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endforeach()
  get_property(programs GLOBAL PROPERTY NW_EXECUTABLES)
  foreach(p ${programs})
    _nw_links_any(${p} "${ARGN}" hit)
    if(hit)
      set_target_properties(${p} PROPERTIES EXCLUDE_FROM_ALL ON)
      message(STATUS "Windows build leaves out ${p} (links ${hit})")
    endif()
  endforeach()
endfunction()

# Sets OUT to the first of NAMES that TARGET is or links, through its whole link closure.
function(_nw_links_any target names out)
  set(todo ${target})
  set(seen)
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(t IN_LIST names)
      set(${out} ${t} PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(l ${t} LINK_LIBRARIES)
      if(l)
        list(APPEND links ${l})
      endif()
    endif()
    get_target_property(l ${t} INTERFACE_LINK_LIBRARIES)
    if(l)
      list(APPEND links ${l})
    endif()
    list(APPEND todo ${links})
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()
