# Warnings for our own targets only (never PUBLIC, never the engine). The
# third-party headers (engine, GoogleTest, Benchmark, nlohmann, CLI11) come
# in as SYSTEM include folders, so these flags judge our code alone.
set(ZEBSDK_STRICT_WARNINGS
    -Wshadow
    -Wconversion
    -Wsign-conversion
    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>
    -Wcast-qual
    -Wformat=2
    -Wnull-dereference)

function(zebsdk_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra ${ZEBSDK_STRICT_WARNINGS})
    # Clang checks the lock annotations (util/thread_annotations.h).
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      target_compile_options(${target} PRIVATE -Wthread-safety)
    endif()
    if(ZEBSDK_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
