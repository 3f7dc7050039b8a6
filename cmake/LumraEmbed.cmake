# lumra_embed(<target> SYMBOL <ns::name> FILE <path> [BROTLI])
# Adds a generated source to <target> holding the file's bytes as
# `extern const unsigned char name[]` and `extern const std::size_t name_size`
# (a NUL follows the bytes, so text can be read as a C string).
# With BROTLI the bytes are the file compressed by the brotli tool.
find_program(LUMRA_BROTLI_TOOL brotli)

function(lumra_embed target)
  cmake_parse_arguments(E "BROTLI" "SYMBOL;FILE" "" ${ARGN})
  get_filename_component(src "${E_FILE}" ABSOLUTE)
  string(REPLACE "::" "_" stem "${E_SYMBOL}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}.cpp")
  set(input "${src}")
  if(E_BROTLI)
    if(NOT LUMRA_BROTLI_TOOL)
      message(FATAL_ERROR "the brotli tool is needed to embed ${E_FILE}")
    endif()
    set(input "${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}.br")
    add_custom_command(OUTPUT "${input}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/embedded"
      COMMAND "${LUMRA_BROTLI_TOOL}" --best --lgwin=22 --force --output=${input} ${src}
      DEPENDS "${src}" VERBATIM)
  endif()
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${out} -DSYMBOL=${E_SYMBOL}
            -P "${PROJECT_SOURCE_DIR}/cmake/embed.cmake"
    DEPENDS "${input}" "${PROJECT_SOURCE_DIR}/cmake/embed.cmake" VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
