# The tests of the Windows build, run under wine when cross-compiled (ctest uses the toolchain's
# emulator). GoogleTest is built from Debian's sources with the same compiler.
set(QV_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources")
if(EXISTS ${QV_GTEST_SOURCE_DIR}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QV_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(QV_GTEST_LIBS gtest gtest_main)
else()
  # A native build: GoogleTest from vcpkg.
  find_package(GTest CONFIG REQUIRED)
  set(QV_GTEST_LIBS GTest::gtest GTest::gtest_main)
endif()
include(GoogleTest)

set(QV_TESTS_DIR ${CMAKE_SOURCE_DIR}/tests)

# Helper programs the tests start.
add_executable(qv_guard_holder ${QV_TESTS_DIR}/guard_holder.cpp)
target_link_libraries(qv_guard_holder PRIVATE qv_core)
add_executable(qv_win_child ${QV_TESTS_DIR}/win/win_child.cpp)
target_compile_options(qv_win_child PRIVATE ${QV_WARNINGS})
if(MINGW)
  target_link_options(qv_win_child PRIVATE -municode)
endif()
add_executable(qv_win_gui_child WIN32 ${QV_TESTS_DIR}/win/win_gui_child.cpp)
target_compile_options(qv_win_gui_child PRIVATE ${QV_WARNINGS})
target_link_libraries(qv_win_gui_child PRIVATE qv_core)

# Every portable test file, and the Windows layer's own. Left out: the tests of the Linux
# platform layer (X11 screen and window control, the main window on Xvfb, the Linux secret, processes started through
# /bin/sh, the XDG folders), whose Windows counterparts are in tests/win/.
file(GLOB QV_WIN_TEST_SOURCES CONFIGURE_DEPENDS ${QV_TESTS_DIR}/*_test.cpp)
list(FILTER QV_WIN_TEST_SOURCES EXCLUDE REGEX "/tests/platform_(screen_x11|window_style|window_shell|secret|process|paths)_test\\.cpp$")
file(GLOB QV_WIN_OWN_TESTS CONFIGURE_DEPENDS ${QV_TESTS_DIR}/win/*_test.cpp)
list(APPEND QV_WIN_TEST_SOURCES ${QV_WIN_OWN_TESTS}
  ${QV_TESTS_DIR}/support/test_support.cpp
  ${QV_TESTS_DIR}/support/http_test_server_win32.cpp)

add_executable(qv_tests_win ${QV_WIN_TEST_SOURCES})
target_include_directories(qv_tests_win PRIVATE ${QV_TESTS_DIR})
target_compile_options(qv_tests_win PRIVATE ${QV_WARNINGS})
target_compile_definitions(qv_tests_win PRIVATE
  QV_FIXTURES_DIR="${QV_TESTS_DIR}/fixtures"
  QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  QV_BINARY_DIR="${CMAKE_BINARY_DIR}"
  QV_EXE_PATH="$<TARGET_FILE:quorvale-vi-tools>"
  QV_GUARD_HOLDER_PATH="$<TARGET_FILE:qv_guard_holder>"
  QV_WIN_CHILD_PATH="$<TARGET_FILE:qv_win_child>"
  QV_WIN_GUI_CHILD_PATH="$<TARGET_FILE:qv_win_gui_child>")
target_link_libraries(qv_tests_win PRIVATE qv_core ${QV_GTEST_LIBS} ws2_32 crypt32)
# The TLS side of the test server is a Linux program of the Linux build, which wine runs.
if(QV_LINUX_BUILD_DIR)
  target_compile_definitions(qv_tests_win PRIVATE QV_TLS_FRONT_PATH="${QV_LINUX_BUILD_DIR}/tests/qv_tls_front")
endif()
add_dependencies(qv_tests_win quorvale-vi-tools qv_guard_holder qv_win_child qv_win_gui_child)
# Disabled tests are helpers that other tests start as child processes; they are not listed.
# The tests that look at real windows on the screen take turns on the one display, so that no
# other test's window covers theirs.
set(QV_DISPLAY_TESTS "Win32WindowShellTest.*:Win32WindowStyleTest.*:Win32ScreenTest.*:Win32ShellTest.*:FrameEditorWindow.*:ProgramWindows.*")
gtest_discover_tests(qv_tests_win DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                     TEST_FILTER "-*.DISABLED_*:${QV_DISPLAY_TESTS}" PROPERTIES TIMEOUT 300)
gtest_discover_tests(qv_tests_win DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                     TEST_FILTER "${QV_DISPLAY_TESTS}-*.DISABLED_*" PROPERTIES TIMEOUT 300 RESOURCE_LOCK display)

# The rasterizer's test frame: rendered here under wine and by the Linux build natively, and the
# two PNG files compared byte for byte.
add_executable(qv_raster_frame ${QV_TESTS_DIR}/raster_frame.cpp)
target_compile_options(qv_raster_frame PRIVATE ${QV_WARNINGS})
target_link_libraries(qv_raster_frame PRIVATE qv_core)
if(QV_LINUX_BUILD_DIR)
  add_test(NAME RasterFrameMatchesLinux
    COMMAND ${CMAKE_COMMAND}
      -DWINE=${CMAKE_CROSSCOMPILING_EMULATOR}
      -DWIN_PROGRAM=$<TARGET_FILE:qv_raster_frame>
      -DLINUX_PROGRAM=${QV_LINUX_BUILD_DIR}/tests/qv_raster_frame
      -DOUT_DIR=${CMAKE_BINARY_DIR}/raster_frame
      -P ${QV_TESTS_DIR}/win/compare_frames.cmake)
  set_tests_properties(RasterFrameMatchesLinux PROPERTIES TIMEOUT 120)
endif()

# The console modes give the same results as the Linux build: the mod build (its line and its
# files), every render-test scene, the OCR log replay and the update manifest.
if(QV_LINUX_BUILD_DIR)
  foreach(check build_mod render_test ocr_replay generate_manifest)
    add_test(NAME ConsoleModeMatchesLinux.${check}
      COMMAND bash ${QV_TESTS_DIR}/win/identity.sh ${check}
        ${QV_LINUX_BUILD_DIR}/quorvale-vi-tools $<TARGET_FILE:quorvale-vi-tools> ${CMAKE_SOURCE_DIR}
        ${CMAKE_BINARY_DIR}/identity/${check} ${CMAKE_CROSSCOMPILING_EMULATOR})
    set_tests_properties(ConsoleModeMatchesLinux.${check} PROPERTIES TIMEOUT 600)
  endforeach()
endif()
