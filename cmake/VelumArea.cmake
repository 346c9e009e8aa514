# velum_area(NAME DIR [LIBS ...]): one static -fPIC library per engine area,
# built from every source under DIR (module sub-folders included), folded whole into the Velum library.
set(VELUM_AREAS "" CACHE INTERNAL "")
function(velum_area name)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${name} PRIVATE KI_BUILDING_ENGINE)
  target_link_libraries(${name} PUBLIC Threads::Threads ${A_LIBS})
  set(VELUM_AREAS ${VELUM_AREAS} ${name} CACHE INTERNAL "")
endfunction()

# velum_module_tests(NAME [LIBS ...] [FAKES ...]): one GoogleTest executable
# per module, from the sources of the calling folder only (sub-folders are
# modules of their own), linked against the shared engine as a client
# would. FAKES names object libraries of tests/support/fakes that stand in
# for subsystems not built yet.
function(velum_module_tests name)
  cmake_parse_arguments(A "" "" "LIBS;FAKES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(fake_objects "")
  foreach(fake IN LISTS A_FAKES)
    list(APPEND fake_objects $<TARGET_OBJECTS:${fake}>)
  endforeach()
  add_executable(${name} ${sources} ${fake_objects})
  target_link_libraries(${name} PRIVATE Velum velum_test_support GTest::gtest GTest::gtest_main ${A_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
