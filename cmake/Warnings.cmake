# High warning level for the project's own targets (not for third-party code).
set(QUORVEX_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wunused -Woverloaded-virtual -Wdouble-promotion
  -Wformat=2 -Wimplicit-fallthrough -Wmisleading-indentation
  -Wconversion -Wno-sign-conversion)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QUORVEX_WARNINGS -Wduplicated-cond -Wlogical-op)
endif()
option(QUORVEX_WERROR "Treat warnings as errors" ON)
if(QUORVEX_WERROR)
  list(APPEND QUORVEX_WARNINGS -Werror)
endif()

function(quorvex_target_defaults target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QUORVEX_WARNINGS}>)
endfunction()

set(QUORVEX_SANITIZE "" CACHE STRING "Sanitizers for the native build, e.g. address;undefined or thread")
if(QUORVEX_SANITIZE AND NOT WIN32)
  string(REPLACE ";" "," _qv_san "${QUORVEX_SANITIZE}")
  add_compile_options(-fsanitize=${_qv_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_qv_san})
  if("thread" IN_LIST QUORVEX_SANITIZE)
    # asio's fences are fine for TSan's purposes; gcc warns about them anyway.
    add_compile_options(-Wno-tsan)
  endif()
endif()
