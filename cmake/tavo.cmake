# tavo_add_library(<folder> [DEPS lib...] [PUBLIC_LINK lib...])
# Builds tavo_<folder> from <folder>/src/*.cpp with headers under
# <folder>/include/tavo/<folder>/.
function(tavo_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(tavo_${name} STATIC ${srcs})
  target_include_directories(tavo_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                          PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(tavo_${name} PRIVATE -Wall -Wextra)
  if(ARG_DEPS)
    target_link_libraries(tavo_${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# tavo_add_gtest(<folder>): one GoogleTest binary from <folder>/tests/*.cpp.
function(tavo_add_gtest name)
  if(NOT TAVO_BUILD_TESTS)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE tavo_${name} GTest::gtest_main)
  # Every test binary reads the shared test models under model/tests/fixtures.
  target_include_directories(test_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/model/tests)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60)
endfunction()
