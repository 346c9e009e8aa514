# How test executables are built and registered with CTest. Included from
# the top-level CMakeLists.txt when VELUM_TESTS is on, before tests/.
#
# Test code is compiled without optimisation (the engine keeps its build
# type): test translation units cost three times an engine file each, the
# optimiser most of it, and the time of a test goes to the engine; in a
# fuzzing build they carry no coverage instrumentation either (only the
# engine and the fuzz targets need it), and of UndefinedBehaviorSanitizer's
# checks only the function-type one, which the engine's calls into a test's
# call-backs need: the others, on the tests' own arithmetic, were a fifth of
# the sanitizer build's test compile and check no engine code. GoogleTest and the standard headers come
# from one precompiled header, made once by the support library and reused
# by every test executable, so all of them share its compile options (see
# tests/CMakeLists.txt for why the fixtures stay out of it).
# Tests are discovered when CTest runs (PRE_TEST), not at link time.
#
# Labels: velum_test_label(LABEL EXECUTABLE PATTERN...) marks the tests of
# EXECUTABLE whose names match the GoogleTest patterns (Suite.* style);
# velum_module_tests(... LABELS LABEL...) marks a whole executable. Both
# are declared before the executable is made (tests/CMakeLists.txt keeps
# the table). For each label there is a build target velum_label_<LABEL>
# that builds only the executables carrying it (CI's ThreadSanitizer stage
# builds velum_label_threads and runs `ctest -L threads`).

# VELUM_TESTS_LABEL=<label> (CI's ThreadSanitizer build): an executable whose
# tests carry the label by name pattern is built only from its sources that
# define such a test, and from those that define no test (shared helpers),
# so that velum_label_<label> compiles little more than those tests.
set(VELUM_TESTS_LABEL "" CACHE STRING "Build labelled executables from only the sources of this label's tests")

# VELUM_TEST_BATCH=<n>: a test executable's sources compile n to a unit
# (CMake's unity build), which shares the cost of the header and of the
# compiler's start among them: a batch of 8 costs about what 3 files cost
# alone, 16 a quarter less than two batches of 8, and 32 a sixth to a
# quarter less than two of 16 (the executables of more than 16 sources, a
# third of the suite's compile). 1 compiles each file alone; 0 puts a
# whole executable in one unit, which shows every clash of file-local
# names in it at once. Batches shift
# as files come and go, so no two files of an executable share a
# file-local name, nor does one take a name a fixture header declares (in
# the unit, an anonymous-namespace name hides the fixture's from the files
# after it, silently where both fit the call); helpers that two files need
# live once in tests/support or the folder's fixture.
set(VELUM_TEST_BATCH 32 CACHE STRING "Test sources per compiled unit (1: each alone, 0: one unit per executable)")

# Compile options every test object shares (and that the precompiled header
# was made with).
function(velum_test_flags target)
  target_compile_options(${target} PRIVATE -O0)
  if(VELUM_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  if(VELUM_SANITIZE MATCHES "undefined")
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
    if(VELUM_SANITIZE MATCHES "function")
      target_compile_options(${target} PRIVATE -fsanitize=function)
    endif()
  endif()
  # The same code model for the library and the executables (else -fPIC and
  # -fPIE differ and the header is not used): the compiler's default.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 reports libstdc++'s own string and regex code (inlined into
    # tests) out of bounds or uninitialised; none is in our code.
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
                           -Wno-maybe-uninitialized)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CCACHE_PROGRAM)
    target_compile_options(${target} PRIVATE -fpch-preprocess)  # lets ccache cache users of the header
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src
                             ${PROJECT_SOURCE_DIR}/tests)
endfunction()

function(velum_test_label label executable)
  set_property(GLOBAL APPEND PROPERTY VELUM_TEST_LABELLED_EXECUTABLES ${executable})
  set_property(GLOBAL APPEND PROPERTY VELUM_TEST_LABELLED_${executable} ${label})
  string(REPLACE ";" ":" filter "${ARGN}")
  set_property(GLOBAL PROPERTY VELUM_TEST_FILTER_${executable}_${label} "${filter}")
endfunction()

# Called once every test folder is in: a label declared for an executable
# that does not exist (renamed, moved) would silently label nothing.
function(velum_test_labels_check)
  get_property(executables GLOBAL PROPERTY VELUM_TEST_LABELLED_EXECUTABLES)
  foreach(executable IN LISTS executables)
    if(NOT TARGET ${executable})
      message(FATAL_ERROR "tests/CMakeLists.txt labels tests of ${executable}, which no folder builds")
    endif()
  endforeach()
endfunction()

# The sources, of those given, that define a test matching one of the
# GoogleTest patterns of filter (Suite.* style, ':'-separated) or no test at
# all. A test declared over two lines is matched by its suite.
function(velum_label_sources out filter)
  string(REPLACE ":" ";" patterns "${filter}")
  set(expressions "")
  foreach(pattern IN LISTS patterns)
    string(REPLACE "." "\\." pattern "${pattern}")
    string(REPLACE "*" ".*" pattern "${pattern}")
    list(APPEND expressions "^${pattern}$")
  endforeach()
  set(kept "")
  foreach(source IN LISTS ARGN)
    file(STRINGS ${source} declarations REGEX "^[ \t]*TEST(_F|_P)?\\(")
    set(keep TRUE)
    foreach(declaration IN LISTS declarations)
      set(keep FALSE)
      string(REGEX REPLACE "^[ \t]*TEST(_F|_P)?\\([ \t]*([A-Za-z0-9_]+)[ \t]*,?[ \t]*([A-Za-z0-9_]*).*" "\\2.\\3"
             test "${declaration}")
      foreach(expression IN LISTS expressions)
        if(test MATCHES "${expression}" OR (test MATCHES "\\.$" AND "${test}x" MATCHES "${expression}"))
          list(APPEND kept ${source})
          break()
        endif()
      endforeach()
      if(source IN_LIST kept)
        break()
      endif()
    endforeach()
    if(keep)
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# The build target of a label, made on first use.
function(velum_label_target label executable)
  if(NOT TARGET velum_label_${label})
    add_custom_target(velum_label_${label})
  endif()
  add_dependencies(velum_label_${label} ${executable})
endfunction()

# VELUM_TESTS_WHOLE=ON (CI's builds, also from the environment): each executable is one CTest
# test per label of its own (its tests of that label, by filter) and one for
# the rest, each a single process running its tests in turn, instead of one
# process per test. Under the sanitizers a process's start (the runtime, the
# engine's bring-up) costs more than most tests; the tests are written to
# run in any order in one process as well as alone.
option(VELUM_TESTS_WHOLE "Register whole test executables with CTest, not each test" "$ENV{VELUM_TESTS_WHOLE}")
# Without the allocation-failure hook a sweep skips its test where it is
# called, after the test has made its engine objects, which are then left
# to the next tests of the process: such a tree registers each test alone.
if(VELUM_TESTS_WHOLE AND NOT VELUM_ALLOCATION_FAILURES)
  message(STATUS "VELUM_TESTS_WHOLE off: without VELUM_ALLOCATION_FAILURES each test runs in its own process")
  set(VELUM_TESTS_WHOLE OFF)
endif()

# Every test runs with TMPDIR in one folder of the build (each test program
# makes its own folder inside it for each test, tests/support/temp_folder.h);
# checks.temp_files.clear empties it before the first and checks.temp_files
# finds it empty after the last: a test that leaves a file fails the run.
set(VELUM_TEST_TMPDIR ${PROJECT_BINARY_DIR}/test-tmp)
set(VELUM_TEST_TEMP_PROPERTIES ENVIRONMENT "TMPDIR=${VELUM_TEST_TMPDIR}" FIXTURES_REQUIRED velum_temp_files)

# Tests labelled `gl` draw with OpenGL: headless, on Mesa's llvmpipe through
# EGL's surfaceless platform, two rasterizer threads, a shader cache in the
# build. With VELUM_REQUIRE_GL they fail where they could not get a context,
# so CI runs them and never skips. The settings reach the program as one
# variable, VELUM_GL_ENVIRONMENT (comma-separated NAME=VALUE), which
# tests/support/gl_support.h applies before the process's first EGL call:
# a second ENVIRONMENT entry does not survive test discovery.
# Under the sanitizers llvmpipe rasterizes on the drawing thread
# (LP_NUM_THREADS=0): no Mesa worker is left for the leak checker's stop of
# the world at exit to meet, which crashed its tracer now and then, and none
# whose uninstrumented locking the thread checker cannot see. Our own leaks
# stay checked.
set(VELUM_TEST_LP_THREADS 2)
if(VELUM_SANITIZE)
  set(VELUM_TEST_LP_THREADS 0)
endif()
set(VELUM_TEST_GL_ENVIRONMENT "EGL_PLATFORM=surfaceless,GALLIUM_DRIVER=llvmpipe,LIBGL_ALWAYS_SOFTWARE=1,LP_NUM_THREADS=${VELUM_TEST_LP_THREADS}")
string(APPEND VELUM_TEST_GL_ENVIRONMENT ",MESA_SHADER_CACHE_DIR=${PROJECT_BINARY_DIR}/mesa-cache")
if(VELUM_REQUIRE_GL)
  string(APPEND VELUM_TEST_GL_ENVIRONMENT ",VELUM_REQUIRE_GL=1")
endif()

# velum_gl_tests(NAME ...): velum_module_tests for a module whose every test
# draws with OpenGL (label `gl`); it links EGL and OpenGL.
function(velum_gl_tests name)
  cmake_parse_arguments(A "" "" "LIBS;LABELS" ${ARGN})
  velum_module_tests(${name} LIBS ${A_LIBS} OpenGL::EGL OpenGL::OpenGL ${A_UNPARSED_ARGUMENTS} LABELS gl ${A_LABELS})
endfunction()

# One group of executable's tests: discovered test by test, or the whole
# group as one test.
function(velum_test_group executable group filter labels)
  set(gl "")
  if("gl" IN_LIST labels)
    set(gl ENVIRONMENT_MODIFICATION "VELUM_GL_ENVIRONMENT=set:${VELUM_TEST_GL_ENVIRONMENT}")
  endif()
  if(VELUM_TESTS_WHOLE)
    set(name ${executable})
    if(group)
      set(name ${executable}.${group})
    endif()
    set(arguments "")
    if(filter)
      set(arguments --gtest_filter=${filter})
    endif()
    add_test(NAME ${name} COMMAND ${executable} ${arguments})
    set_tests_properties(${name} PROPERTIES TIMEOUT 1800 LABELS "${labels}" ${VELUM_TEST_TEMP_PROPERTIES} ${gl})
  else()
    set(list ${executable}_tests)
    if(group)
      set(list ${executable}_${group}_tests)
    endif()
    set(arguments "")
    if(filter)
      set(arguments TEST_FILTER "${filter}")
    endif()
    gtest_discover_tests(${executable} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${arguments} TEST_LIST ${list}
                         PROPERTIES TIMEOUT 300 LABELS "${labels}" ${VELUM_TEST_TEMP_PROPERTIES} ${gl})
  endif()
endfunction()

# Registers the GoogleTest cases of executable with CTest, with the labels
# declared for it; tests matching no label pattern are registered unlabelled.
function(velum_discover_tests executable)
  cmake_parse_arguments(A "" "" "LABELS" ${ARGN})
  get_property(labels GLOBAL PROPERTY VELUM_TEST_LABELLED_${executable})
  set(rest "")
  foreach(label IN LISTS labels)
    get_property(filter GLOBAL PROPERTY VELUM_TEST_FILTER_${executable}_${label})
    velum_test_group(${executable} ${label} "${filter}" "${label};${A_LABELS}")
    velum_label_target(${label} ${executable})
    list(APPEND rest ${filter})
  endforeach()
  foreach(label IN LISTS A_LABELS)
    velum_label_target(${label} ${executable})
  endforeach()
  string(REPLACE ";" ":" rest "${rest}")
  if(rest)
    velum_test_group(${executable} other "-${rest}" "${A_LABELS}")
  else()
    velum_test_group(${executable} "" "" "${A_LABELS}")
  endif()
endfunction()

# The fakes that define exported engine functions (tests/checks/fake_replaced.txt).
file(STRINGS ${PROJECT_SOURCE_DIR}/tests/checks/fake_replaced.txt velum_replacing_fakes REGEX "^[a-z_]+:")
list(TRANSFORM velum_replacing_fakes REPLACE "^([a-z_]+):.*" "velum_\\1")
list(REMOVE_DUPLICATES velum_replacing_fakes)

# velum_module_tests(NAME [LIBS ...] [FAKES ...] [REPLACES ...] [LABELS ...]
# [PARTS folder ...]): one GoogleTest executable per module, from the
# sources of the calling folder only (sub-folders are modules of their own,
# but for the PARTS named, sub-folders holding tests of this module's own
# parts, which one program saves a link and a start), linked against the
# shared engine as a client would. FAKES names object libraries of
# tests/support/fakes that stand in for subsystems not built yet; REPLACES
# names those that take the place of engine functions (listed in
# tests/checks/fake_replaced.txt), so the program says it does not run all
# of the engine's own code, and its tests carry the label `replaced`.
function(velum_module_tests name)
  cmake_parse_arguments(A "" "" "LIBS;FAKES;REPLACES;LABELS;PARTS" ${ARGN})
  foreach(fake IN LISTS A_FAKES)
    if(fake IN_LIST velum_replacing_fakes)
      message(FATAL_ERROR "${name}: ${fake} defines engine functions in place of the engine's own: link it with REPLACES")
    endif()
  endforeach()
  if(A_REPLACES)
    list(APPEND A_FAKES ${A_REPLACES})
    list(APPEND A_LABELS replaced)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(part IN LISTS A_PARTS)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${part}/*.cpp)
    if(NOT found)
      message(FATAL_ERROR "${name}: the part ${part} holds no test source")
    endif()
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  if(VELUM_TESTS_LABEL AND NOT VELUM_TESTS_LABEL IN_LIST A_LABELS)
    get_property(filter GLOBAL PROPERTY VELUM_TEST_FILTER_${name}_${VELUM_TESTS_LABEL})
    if(filter)
      velum_label_sources(sources "${filter}" ${sources})
    endif()
  endif()
  set(fake_objects "")
  foreach(fake IN LISTS A_FAKES)
    list(APPEND fake_objects $<TARGET_OBJECTS:${fake}>)
  endforeach()
  add_executable(${name} ${sources} ${fake_objects} $<TARGET_OBJECTS:velum_test_temp>)
  target_link_libraries(${name} PRIVATE ${VELUM_ENGINE} velum_test_support GTest::gtest GTest::gtest_main ${A_LIBS})
  velum_test_flags(${name})
  target_precompile_headers(${name} REUSE_FROM velum_test_support)
  if(NOT VELUM_TEST_BATCH EQUAL 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELUM_TEST_BATCH})
  endif()
  velum_discover_tests(${name} LABELS ${A_LABELS})
endfunction()

# velum_sanitizer_sample(PROGRAM SOURCES file... [GL]): in a sanitizer
# build, a program of a few of the module program PROGRAM's test sources
# alone, with its definitions, include folders and libraries, registered as
# sample.PROGRAM (label `sample`): what CI checks under the sanitizers in
# every run of a program whose whole build and run there are too slow for
# every run (the full run takes the whole program). Compiling the whole
# program only to run a few of its tests would cost most of what it saves.
function(velum_sanitizer_sample program)
  cmake_parse_arguments(A "GL" "" "SOURCES" ${ARGN})
  if(NOT VELUM_SANITIZE OR VELUM_TESTS_LABEL OR NOT TARGET ${program})
    return()
  endif()
  list(TRANSFORM A_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set(name sample_${program})
  add_executable(${name} ${A_SOURCES} $<TARGET_OBJECTS:velum_test_temp>)
  target_link_libraries(${name} PRIVATE $<TARGET_PROPERTY:${program},LINK_LIBRARIES>)
  target_compile_definitions(${name} PRIVATE $<TARGET_PROPERTY:${program},COMPILE_DEFINITIONS>)
  target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${program},INCLUDE_DIRECTORIES>)
  velum_test_flags(${name})
  target_precompile_headers(${name} REUSE_FROM velum_test_support)
  set(gl "")
  if(A_GL)
    set(gl ENVIRONMENT_MODIFICATION "VELUM_GL_ENVIRONMENT=set:${VELUM_TEST_GL_ENVIRONMENT}")
  endif()
  add_test(NAME sample.${program} COMMAND ${name})
  set_tests_properties(sample.${program} PROPERTIES TIMEOUT 1800 LABELS sample ${VELUM_TEST_TEMP_PROPERTIES} ${gl})
endfunction()

# velum_tests_on_octree(NAME): a program that casts rays through the ray
# core, run once more whole with its queries on the lazy octree (the
# reference path, VELUM_RAY_CORE=octree) as the test NAME.octree.
function(velum_tests_on_octree name)
  if(NOT TARGET ${name})
    return()
  endif()
  add_test(NAME ${name}.octree COMMAND ${name})
  set_tests_properties(${name}.octree PROPERTIES TIMEOUT 1800 LABELS "octree"
                       ENVIRONMENT "VELUM_RAY_CORE=octree;TMPDIR=${VELUM_TEST_TMPDIR}" FIXTURES_REQUIRED velum_temp_files)
endfunction()

# The temporary-folder properties on the tests the calling folder added
# with add_test (the programs' own tests have them from their
# registration); the checks that clear and look at the folder excepted.
function(velum_temp_files_here)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    if(NOT test MATCHES "^checks\\.temp_files")
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "TMPDIR=${VELUM_TEST_TMPDIR}")
      set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED velum_temp_files)
    endif()
  endforeach()
endfunction()
