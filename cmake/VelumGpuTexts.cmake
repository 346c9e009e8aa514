# velum_gpu_texts(NAME [ENGINE] [SHADERS file...] [LIBRARIES file...] [UTILITIES file...]): the
# readable GPU sources (.cg, .glsl) embedded at build time as hexadecimal
# text (the form the shader database decodes once) in a static library NAME
# with the header <NAME.h> declaring them. A shader text FILE.EXT becomes
# cgki_shader_function_FILE (.cg) or openglki_shader_function_FILE (.glsl);
# a library text cgki_library_FILE or openglki_library_FILE; a shader's
# utility text FILE.util.EXT cg_utilski_shader_function_FILE or
# opengl_utilski_shader_function_FILE. ENGINE folds
# the library into Velum. FOUND takes every text in a gpu/ folder under the
# current one (beside its shader), in path order: FILE.util.EXT a utility,
# any other a shader, so a new text needs no line here; a text outside a
# gpu/ folder fails the configuration. The texts are never written as hex by
# hand.
function(velum_gpu_texts name)
  cmake_parse_arguments(A "ENGINE;FOUND" "" "SHADERS;LIBRARIES;UTILITIES" ${ARGN})
  if(A_FOUND)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cg ${CMAKE_CURRENT_SOURCE_DIR}/*.glsl)
    list(SORT found)
    set(found_utilities "")
    foreach(f IN LISTS found)
      get_filename_component(folder ${f} DIRECTORY)
      get_filename_component(folder ${folder} NAME)
      if(NOT folder STREQUAL "gpu")
        message(FATAL_ERROR "${f}: a GPU text of ${name} stands in a gpu/ folder beside its shader")
      endif()
      if(f MATCHES "\\.util\\.(cg|glsl)$")
        list(APPEND found_utilities ${f})
      else()
        list(APPEND A_SHADERS ${f})
      endif()
    endforeach()
    list(PREPEND A_UTILITIES ${found_utilities})
  endif()
  set(dir ${CMAKE_BINARY_DIR}/generated/gpu)
  set(script ${PROJECT_SOURCE_DIR}/cmake/embed_gpu_texts.cmake)
  set(inputs "")
  foreach(f IN LISTS A_SHADERS)
    get_filename_component(f ${f} ABSOLUTE)
    list(APPEND inputs "shader=${f}")
  endforeach()
  foreach(f IN LISTS A_LIBRARIES)
    get_filename_component(f ${f} ABSOLUTE)
    list(APPEND inputs "library=${f}")
  endforeach()
  foreach(f IN LISTS A_UTILITIES)
    get_filename_component(f ${f} ABSOLUTE)
    list(APPEND inputs "utility=${f}")
  endforeach()
  string(REPLACE ";" "|" packed "${inputs}")
  string(REGEX REPLACE "(shader|library|utility)=" "" files "${inputs}")
  add_custom_command(OUTPUT ${dir}/${name}.cpp ${dir}/${name}.h
    COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DDIR=${dir} "-DINPUTS=${packed}" -P ${script}
    DEPENDS ${files} ${script}
    COMMENT "Embedding GPU texts of ${name}"
    VERBATIM)
  add_library(${name} STATIC ${dir}/${name}.cpp ${dir}/${name}.h)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${name} PUBLIC ${dir})
  if(A_ENGINE)
    set(VELUM_AREAS ${VELUM_AREAS} ${name} CACHE INTERNAL "")
  endif()
endfunction()
