# KOR_PACKAGE: the build of the Debian package (scripts/package.sh). Its programs
# are linked against the system's shared libraries, as the distribution wants
# them, with the usual hardening of the link.
option(KOR_PACKAGE "Build the programs for the Debian package" OFF)

# kor_add_tool(NAME SOURCES... [LIBS ...]) — a console program in bin/.
function(kor_add_tool name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KOR_BIN_DIR})
  # The console tool chain starts once per source file in a build: a static program
  # spares the dynamic loader's work at every start (the tools use nothing that needs
  # the system's shared libraries at run time).
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/tools/" AND NOT KOR_SANITIZE AND NOT KOR_PACKAGE
     AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${name} PRIVATE -static)
  endif()
  if(KOR_PACKAGE)
    target_link_options(${name} PRIVATE -Wl,-z,relro -Wl,-z,now)
  endif()
endfunction()

# kor_add_test(NAME SOURCES... [LIBS ...]) — a GoogleTest program registered with CTest.
# Tests find the programs in KOR_BIN_DIR (environment) and their data in KOR_SOURCE_DIR.
function(kor_add_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main)
  # A test program's own files are compiled without optimisation: the code they
  # check keeps the build's flags in its libraries, and a test file of templated
  # assertions compiles in less than half the time (the suite builds twice in CI).
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${name} PRIVATE -O0)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "KOR_BIN_DIR=${KOR_BIN_DIR};KOR_SOURCE_DIR=${CMAKE_SOURCE_DIR};KOR_BUILD_DIR=${CMAKE_BINARY_DIR};QT_QPA_PLATFORM=offscreen"
    TIMEOUT 300)
endfunction()
