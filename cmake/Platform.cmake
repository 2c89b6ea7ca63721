# Platform forms of a source file: where `name_windows.cpp` sits beside
# `name.cpp`, Windows builds compile the first and every other build the
# second. Files without such a twin are shared.
#   lateryn_platform_sources(SOURCES)   # filters the list in place
function(lateryn_platform_sources var)
  set(kept "")
  foreach(source IN LISTS ${var})
    if(source MATCHES "_windows\\.cpp$")
      if(WIN32)
        list(APPEND kept ${source})
      endif()
    else()
      string(REGEX REPLACE "\\.cpp$" "_windows.cpp" twin "${source}")
      if(NOT (WIN32 AND EXISTS ${twin}))
        list(APPEND kept ${source})
      endif()
    endif()
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()
