# One folder under internal/ is one package: a static library named
# verdanth_<folder> built from every source file in it. Includes are written
# from the repository root ("internal/platform/os/dotenv.h").
function(verdanth_package name)
  cmake_parse_arguments(PKG "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  set(target verdanth_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${PKG_PUBLIC} PRIVATE ${PKG_PRIVATE})
  else()
    # A package that so far holds only headers.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${PKG_PUBLIC} ${PKG_PRIVATE})
  endif()
endfunction()
