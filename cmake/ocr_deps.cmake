# Screen capture and OCR on Linux: Xlib with XShm, Tesseract with Leptonica, the OpenMP runtime
# that Tesseract runs on, and stb for image decoding (--ocr-test) and resizing (OCR input). The
# Windows build brings its own (User32/GDI/DXGI, Windows OCR, stb headers).
if(NOT WIN32)
  pkg_check_modules(QV_OCR_X11 REQUIRED IMPORTED_TARGET x11 xext)
  pkg_check_modules(QV_OCR_TESS REQUIRED IMPORTED_TARGET tesseract lept)
  pkg_check_modules(QV_OCR_STB REQUIRED IMPORTED_TARGET stb)
  # Only the OpenMP runtime (to tame Tesseract's threads), not its compiler flags.
  find_package(OpenMP REQUIRED COMPONENTS CXX)
  target_link_libraries(qv_core PUBLIC PkgConfig::QV_OCR_X11 PkgConfig::QV_OCR_TESS PkgConfig::QV_OCR_STB
                        ${OpenMP_CXX_LIBRARIES})
endif()
# The OCR preprocessing scans every pixel of the capture a few times; its loops want the
# vectoriser, which -O2 leaves out.
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/platform/linux/ocr.cpp PROPERTIES COMPILE_OPTIONS "-O3")
endif()
