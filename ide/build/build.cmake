# Building from the IDE. The logic (command lines, the build sequence over an
# abstract process runner, output parsing, option models) has no Qt; the
# QProcess runner, the build and error windows and the dialogs need Qt 6.
set(_b ${CMAKE_CURRENT_SOURCE_DIR})
add_library(tarvik_build_core STATIC
  ${_b}/build_commands.cpp
  ${_b}/build_messages.cpp
  ${_b}/build_sequence.cpp
  ${_b}/build_options.cpp
  ${_b}/library_build.cpp)
target_include_directories(tarvik_build_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tarvik_build_core PUBLIC tarvik_workspace tarvik_prompts tarvik_session)

kor_add_test(build_core_test SOURCES ${_b}/tests/build_core_test.cpp LIBS tarvik_build_core)

find_package(Qt6 QUIET COMPONENTS Widgets Test)
if(NOT Qt6_FOUND OR NOT TARGET tarvik_platform)
  message(STATUS "ide/build: Qt 6 or the window platform missing; build windows not built")
  return()
endif()

# The gauge and wait dialogs on their own: the download's progress window
# (ide/control/dialogs) needs them and nothing else of the build windows.
add_library(tarvik_progress_dialogs STATIC ${_b}/progress_dialogs.cpp ${_b}/progress_dialogs.h)
set_target_properties(tarvik_progress_dialogs PROPERTIES AUTOMOC ON)
target_include_directories(tarvik_progress_dialogs PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tarvik_progress_dialogs PUBLIC Qt6::Widgets)

add_library(tarvik_build STATIC
  ${_b}/qprocess_runner.cpp ${_b}/qprocess_runner.h
  ${_b}/build_window.cpp ${_b}/build_window.h
  ${_b}/error_window.cpp ${_b}/error_window.h
  ${_b}/build_controller.cpp ${_b}/build_controller.h
  ${_b}/option_dialogs.cpp ${_b}/option_dialogs.h
  ${_b}/library_dialogs.cpp ${_b}/library_dialogs.h)
set_target_properties(tarvik_build PROPERTIES AUTOMOC ON)
target_include_directories(tarvik_build PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tarvik_build PUBLIC tarvik_build_core tarvik_progress_dialogs tarvik_platform Qt6::Widgets)

kor_add_test(build_window_test SOURCES ${_b}/tests/build_window_test.cpp
             LIBS tarvik_build tarvik_prompts_testing Qt6::Test)
