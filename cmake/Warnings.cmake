# Sanitizer builds instrument every target of the tree (libraries, tests, tools) so that no object
# of ours runs uninstrumented; system libraries stay as they are.
if(VORNIX_SANITIZE AND VORNIX_TSAN)
  message(FATAL_ERROR "VORNIX_SANITIZE and VORNIX_TSAN cannot be combined; use separate build folders")
endif()
if(VORNIX_SANITIZE)
  # Undefined behaviour stops the test instead of printing a line nobody reads.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(VORNIX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Warnings on and clean for our own code.
function(vornix_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
    -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wshadow=local)
  endif()
  if(VORNIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    if(VORNIX_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # GCC 12 misreads the address sanitizer's instrumentation of std::optional and std::variant
      # moves as uninitialised reads; the plain build keeps this warning an error.
      target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized)
    endif()
  endif()
endfunction()

# A library made of every source below its folder, so subsystems add files without editing CMake.
function(vornix_glob_sources out dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()
