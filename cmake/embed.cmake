# postern_embed(TARGET NAME FILE [NAME FILE ...]): a static library carrying the files in the
# launcher's embedded form, found at run time through resources/embedded.h. A FILE may be
# $<TARGET_FILE:name> of a program built here: it is built first, and embedded again after each
# new build of it.
function(postern_embed target)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_data.cpp)
  set(args)
  set(deps)
  list(LENGTH ARGN count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ARGN ${i} name)
    list(GET ARGN ${j} file)
    list(APPEND args "${name}=${file}")
    if(file MATCHES "^\\$<TARGET_FILE:([^>]+)>$")
      list(APPEND deps ${CMAKE_MATCH_1})
    else()
      list(APPEND deps ${file})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${output}
    COMMAND postern-embed ${output} ${args}
    DEPENDS postern-embed ${deps}
    COMMENT "Embedding ${target}")
  add_library(${target} STATIC ${output} ${PROJECT_SOURCE_DIR}/resources/embedded.cpp)
  target_link_libraries(${target} PUBLIC postern_base)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
