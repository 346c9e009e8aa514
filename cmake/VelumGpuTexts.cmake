# velum_gpu_texts(NAME [ENGINE] [SHADERS file...] [LIBRARIES file...] [UTILITIES file...]): the
# readable GPU sources (.cg, .glsl) embedded at build time as hexadecimal
# text (the form the shader database decodes once) in a static library NAME
# with the header <NAME.h> declaring them. A shader text FILE.EXT becomes
# cgki_shader_function_FILE (.cg) or openglki_shader_function_FILE (.glsl);
# a library text cgki_library_FILE or openglki_library_FILE; a shader's
# utility text FILE.util.EXT cg_utilski_shader_function_FILE or
# opengl_utilski_shader_function_FILE. ENGINE folds
# the library into Velum. The texts are never written as hex by hand.
function(velum_gpu_texts name)
  cmake_parse_arguments(A "ENGINE" "" "SHADERS;LIBRARIES;UTILITIES" ${ARGN})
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
