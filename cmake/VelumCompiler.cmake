# Compiler set-up shared by every target: the compiler cache and the
# assertion switch. Included once, from the top-level CMakeLists.txt, before
# any target is made.

# ccache, configured so that a clone of the tree in another folder hits the
# same cache: paths under the source folder are hashed relative to the
# build folder, the build folder itself is not hashed, and precompiled
# headers are cacheable. A miss costs little more than the compile: the
# compiler's own dependency list names the headers to hash (no second pass
# of the preprocessor), and a header's hash, the 60 MB precompiled ones
# above all, is taken once per build rather than once per source. Together
# that is a tenth of a build from an empty cache.
# The variables go through env(1) where there is one: `cmake -E env` starts
# a process ten times its size before every compile, a minute of CPU over
# CI's builds.
find_program(CCACHE_PROGRAM ccache)
find_program(VELUM_ENV_PROGRAM env)
mark_as_advanced(VELUM_ENV_PROGRAM)
if(CCACHE_PROGRAM)
  if(VELUM_ENV_PROGRAM)
    set(velum_env ${VELUM_ENV_PROGRAM})
  else()
    set(velum_env ${CMAKE_COMMAND} -E env)
  endif()
  set(velum_ccache ${velum_env}
      CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_DEPEND=1
      CCACHE_INODECACHE=1
      ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${velum_ccache})
  set(CMAKE_C_COMPILER_LAUNCHER ${velum_ccache})
endif()

# lld links the engine in a quarter of the time of the default linker and
# each test program in a third; without it the default linker serves.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VELUM_HAVE_LLD)
if(VELUM_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Assertions on in optimised builds: drop the -DNDEBUG that CMake puts into
# the Release-like configurations.
if(VELUM_ASSERTIONS)
  foreach(lang C CXX)
    foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
      string(REGEX REPLACE "(^| )[-/]DNDEBUG( |$)" " " flags "${CMAKE_${lang}_FLAGS_${config}}")
      set(CMAKE_${lang}_FLAGS_${config} "${flags}")
    endforeach()
  endforeach()
endif()

# Sanitizer builds check, they are not shipped: -O1 with line tables only
# (all a report needs) compiles in well under the time of -O2 -g, and the
# reports of -O1 code are clearer. VELUM_LINE_TABLES=ON (CI sets it in the
# environment) keeps -O2 but gives line tables only, for builds that are
# tested and thrown away.
option(VELUM_LINE_TABLES "Line tables only in place of full debug information" "$ENV{VELUM_LINE_TABLES}")
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(velum_line_tables -gline-tables-only)
else()
  set(velum_line_tables -g1)
endif()
set(velum_optimise -O2)
if(VELUM_SANITIZE)
  set(velum_optimise -O1)
endif()
if(VELUM_SANITIZE OR VELUM_LINE_TABLES)
  foreach(lang C CXX)
    string(REGEX REPLACE "-O2 -g( |$)" "${velum_optimise} ${velum_line_tables}\\1" flags "${CMAKE_${lang}_FLAGS_RELWITHDEBINFO}")
    set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${flags}")
  endforeach()
endif()
