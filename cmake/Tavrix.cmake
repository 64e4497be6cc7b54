# Every folder under src/ is one static library made of the sources it holds,
# so adding a file never needs an edit here. A folder with headers only becomes
# an interface library.
set(TAVRIX_WARNINGS -Wall -Wextra)

# Ninja re-runs a target's moc step only for files moc saw before, so a header
# added later (a merge, a new class) would never be moc'ed: when the file list
# changes, drop the step's time stamp so that it runs again.
function(tavrix_rerun_moc_on_new_files name)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_files.txt)
  string(JOIN "\n" files ${ARGN})
  set(previous "")
  if(EXISTS ${list_file})
    file(READ ${list_file} previous)
  endif()
  if(NOT previous STREQUAL files)
    file(WRITE ${list_file} "${files}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/timestamp)
  endif()
endfunction()

function(tavrix_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  # Resource files (pictures, icons, style sheets) are compiled in.
  file(GLOB_RECURSE qrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  if(srcs)
    add_library(${name} STATIC ${srcs} ${hdrs} ${qrcs})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE ${TAVRIX_WARNINGS})
    tavrix_rerun_moc_on_new_files(${name} ${srcs} ${hdrs})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
  endif()
endfunction()

# What one test of a program may take in memory, in MB: the most that any of
# its tests took in the sanitized build, and a fifth more. ctest, given the
# "memory" resource of the machine (scripts/test.sh), starts no more tests at
# once than the memory holds, so that none stalls while the kernel evicts its
# pages to make room for the others.
set(TAVRIX_TEST_MEMORY_MB 150)

function(tavrix_test_memory test megabytes)
  set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS "memory:${megabytes}")
endfunction()

# One GoogleTest executable per tests/ folder, made of every *_test.cpp in it.
function(tavrix_gtest name)
  cmake_parse_arguments(A "" "MEMORY_MB" "LIBS" ${ARGN})
  if(NOT A_MEMORY_MB)
    set(A_MEMORY_MB ${TAVRIX_TEST_MEMORY_MB})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  add_executable(${name} ${srcs} ${support})
  file(GLOB support_headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.h)
  tavrix_rerun_moc_on_new_files(${name} ${srcs} ${support} ${support_headers})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${TAVRIX_WARNINGS})
  target_compile_definitions(${name} PRIVATE TAVRIX_TESTDATA_DIR="${TAVRIX_TESTDATA_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RESOURCE_GROUPS "memory:${A_MEMORY_MB}")
endfunction()

# One Google Benchmark program per bench/*.cpp.
function(tavrix_bench name)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  add_executable(bench_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(bench_${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(bench_${name} PRIVATE TAVRIX_TESTDATA_DIR="${TAVRIX_TESTDATA_DIR}")
endfunction()
