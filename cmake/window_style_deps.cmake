# Runtime window control on X11: Xlib, the shape extension (libXext) and XFixes input regions.
if(NOT WIN32)
  pkg_check_modules(QV_WINDOW_STYLE REQUIRED IMPORTED_TARGET x11 xext xfixes)
  target_link_libraries(qv_core PUBLIC PkgConfig::QV_WINDOW_STYLE)
endif()
