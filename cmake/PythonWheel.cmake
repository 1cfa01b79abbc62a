# The Python package as pip installs it (setup.py builds with
# HALBRIN_PYTHON_WHEEL=ON): one directory, halbrin/, below the wheel's top,
# that holds the extension, the module file, the host libraries and the
# command's executable, each finding the others beside it ($ORIGIN). It is the install component
# python_wheel; setup.py installs that component alone, into the wheel, and
# setuptools adds the .py files. The run paths set here serve only that
# layout: a build made for pip is not for cmake --install at large.
if(NOT TARGET _halbrin)
  message(FATAL_ERROR "HALBRIN_PYTHON_WHEEL needs the Python binding (HALBRIN_BUILD_PYTHON=ON)")
endif()
# The command's executable, halbrin, goes there too: the package's command
# (halbrin._command) runs it, and it finds the module beside itself.
set_target_properties(_halbrin halbrin halbrin_cli PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS _halbrin halbrin halbrin_cli qv zel
  LIBRARY DESTINATION halbrin COMPONENT python_wheel EXCLUDE_FROM_ALL
  RUNTIME DESTINATION halbrin COMPONENT python_wheel EXCLUDE_FROM_ALL)
# halbrin/_version.py is made by the build (python/CMakeLists.txt), not a source.
install(FILES ${PROJECT_BINARY_DIR}/python/halbrin/_version.py
  DESTINATION halbrin COMPONENT python_wheel EXCLUDE_FROM_ALL)
