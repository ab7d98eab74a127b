# The layering check over a small tree with one fault of each kind: it must fail and name each.
#   cmake -DNW_SOURCE_DIR=<project> -P check_layers_test.cmake
set(fixture ${CMAKE_CURRENT_LIST_DIR}/fixture)
execute_process(
  COMMAND ${CMAKE_COMMAND} -DNW_SRC=${fixture}/src -DNW_LAYERS_FILE=${fixture}/layers.cmake
          -DNW_LINKS=${fixture}/links.cmake -P ${NW_SOURCE_DIR}/cmake/check_layers.cmake
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(APPEND out "${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with faults:\n${out}")
endif()
set(want
  "src/low/a.cpp: includes \"mid/m.hpp\" of mid, a layer above low"
  "src/side/s.hpp: includes \"low/a.hpp\" of low, which side does not depend on"
  "src/stray/x.cpp: belongs to no layer"
  "src/top/t.hpp: includes \"low/a.hpp\" of low, which top does not depend on"
  "the tolerated include \"low/a.cpp low/gone.hpp\" no longer occurs"
  "layers.cmake: mid depends on side, but no file of mid includes anything of it"
  "CMakeLists: library mid links (low), but its layer depends on (low side)"
  "7 layering fault(s)")
set(missing "")
foreach(w ${want})
  string(FIND "${out}" "${w}" at)
  if(at LESS 0)
    string(APPEND missing "\n  ${w}")
  endif()
endforeach()
# Tolerated, same-layer, relative and outside includes are no faults.
foreach(no "includes \"top/t.hpp\"" "\"m.hpp\"" "\"../low/a.hpp\"" "not/in/src" "library top")
  string(FIND "${out}" "${no}" at)
  if(at GREATER_EQUAL 0)
    string(APPEND missing "\n  (unexpected) ${no}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "the check's report lacks:${missing}\nit said:\n${out}")
endif()
