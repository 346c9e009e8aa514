# Compares the dynamic symbols libVelum defines with the committed list, or
# rewrites the list when UPDATE is set (scripts/update-symbols.sh).
#   cmake -DNM=nm -DLIBRARY=libVelum.so -DLIST=exported_symbols.txt [-DUPDATE=1] -P exported_symbols.cmake
# Symbols of the test builds' allocation-failure hook are left out: they
# exist only in test builds. So are the standard library's template
# instantiations (std::map and the like), which the library exports only
# because libstdc++ declares them visible, and whose set changes with
# inlining: they are no part of the engine's interface. Nor are the
# section bounds some linkers define (__bss_start, _edata, _end).
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  if(NOT name MATCHES "^kv_mm_(allocation_failure_|heap_blocks_live)" AND NOT name MATCHES "^_Z(N|NK)?St|^_ZT[ISV]N?St"
     AND NOT name MATCHES "^(__bss_start|_edata|_end)$")
    list(APPEND names "${name}")
  endif()
endforeach()
list(SORT names)
list(REMOVE_DUPLICATES names)
list(JOIN names "\n" now)
set(now "${now}\n")
if(UPDATE)
  file(WRITE ${LIST} "${now}")
  list(LENGTH names n)
  message(STATUS "${LIST}: ${n} symbols")
  return()
endif()
file(READ ${LIST} committed)
if(NOT now STREQUAL committed)
  string(REGEX MATCHALL "[^\n]+" before "${committed}")
  set(added ${names})
  list(REMOVE_ITEM added ${before})
  set(removed ${before})
  list(REMOVE_ITEM removed ${names})
  if(NOT added)
    set(added "(none)")
  endif()
  if(NOT removed)
    set(removed "(none)")
  endif()
  list(JOIN added "\n  + " added)
  list(JOIN removed "\n  - " removed)
  message(FATAL_ERROR "exported symbols changed; if that is meant, run scripts/update-symbols.sh and commit "
                      "the list with the change.\n  + ${added}\n  - ${removed}")
endif()
