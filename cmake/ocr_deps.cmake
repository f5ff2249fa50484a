# Screen capture and OCR on Linux: Xlib with XShm, Tesseract with Leptonica, and stb for image
# decoding (--ocr-test) and resizing (OCR input).
if(NOT WIN32)
  pkg_check_modules(QV_OCR_X11 REQUIRED IMPORTED_TARGET x11 xext)
  pkg_check_modules(QV_OCR_TESS REQUIRED IMPORTED_TARGET tesseract lept)
  target_link_libraries(qv_core PUBLIC PkgConfig::QV_OCR_X11 PkgConfig::QV_OCR_TESS)
endif()
pkg_check_modules(QV_OCR_STB REQUIRED IMPORTED_TARGET stb)
target_link_libraries(qv_core PUBLIC PkgConfig::QV_OCR_STB)
