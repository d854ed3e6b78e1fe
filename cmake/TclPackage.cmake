# Tcl for the extensions and their tests, and wavecore_tcl_package(), which
# turns a shared-library target into a loadable Tcl package.
#
# Targets defined here:
#   wavecore::tcl_headers  the Tcl include directory
#   wavecore::tcl_stubs    the stubs library: the only Tcl library an
#                          extension links, so it loads into any compatible
#                          interpreter
#   wavecore::tcl          the full Tcl library, for test programs that
#                          create interpreters of their own
find_package(TCL REQUIRED)
find_package(TclStub REQUIRED)
if(NOT TCL_STUB_LIBRARY)
  message(FATAL_ERROR "The Tcl stubs library (libtclstub) was not found")
endif()

add_library(wavecore::tcl_headers INTERFACE IMPORTED GLOBAL)
target_include_directories(wavecore::tcl_headers INTERFACE ${TCL_INCLUDE_PATH})
add_library(wavecore::tcl_stubs STATIC IMPORTED GLOBAL)
set_target_properties(wavecore::tcl_stubs PROPERTIES IMPORTED_LOCATION ${TCL_STUB_LIBRARY})
target_link_libraries(wavecore::tcl_stubs INTERFACE wavecore::tcl_headers)
add_library(wavecore::tcl SHARED IMPORTED GLOBAL)
set_target_properties(wavecore::tcl PROPERTIES IMPORTED_LOCATION ${TCL_LIBRARY})
target_link_libraries(wavecore::tcl INTERFACE wavecore::tcl_headers)

# Packages are laid out as <dir>/<name><version>/{pkgIndex.tcl, lib<target>.so},
# in the build tree under WAVECORE_TCL_BUILD_DIR and once installed under
# <prefix>/WAVECORE_TCL_INSTALL_DIR; pointing TCLLIBPATH (or auto_path) at
# either directory makes `package require` find every package.
set(WAVECORE_TCL_BUILD_DIR "${CMAKE_BINARY_DIR}/tcl")
set(WAVECORE_TCL_INSTALL_DIR "lib/tcltk" CACHE STRING
    "Directory, relative to the install prefix, holding the Tcl packages")
set(_wavecore_pkgindex_template "${CMAKE_CURRENT_LIST_DIR}/pkgIndex.tcl.in")

# wavecore_tcl_package(<target> <package> <version> [INIT <prefix>])
#   <target>  a SHARED or MODULE library target (the extension)
#   INIT      the prefix of the extension's <prefix>_Init function; by default
#             the package name with its first letter in upper case
function(wavecore_tcl_package target package version)
  cmake_parse_arguments(PARSE_ARGV 3 ARG "" "INIT" "")
  if(NOT ARG_INIT)
    string(SUBSTRING ${package} 0 1 first)
    string(SUBSTRING ${package} 1 -1 rest)
    string(TOUPPER ${first} first)
    set(ARG_INIT "${first}${rest}")
  endif()

  set(package_dir "${WAVECORE_TCL_BUILD_DIR}/${package}${version}")
  set(install_dir "${WAVECORE_TCL_INSTALL_DIR}/${package}${version}")
  # The installed extension finds the project's libraries in <prefix>/libdir.
  file(RELATIVE_PATH to_libdir "/prefix/${install_dir}" "/prefix/${CMAKE_INSTALL_LIBDIR}")

  target_compile_definitions(${target} PRIVATE USE_TCL_STUBS)
  target_link_libraries(${target} PRIVATE wavecore::tcl_stubs wavecore_build_flags)
  set_target_properties(${target} PROPERTIES
    PREFIX "lib"
    SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY "${package_dir}"
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    INSTALL_RPATH "$ORIGIN/${to_libdir}")

  set(PACKAGE_NAME ${package})
  set(PACKAGE_VERSION ${version})
  set(PACKAGE_LIBRARY "lib${target}.so")
  set(PACKAGE_INIT ${ARG_INIT})
  configure_file(${_wavecore_pkgindex_template} "${package_dir}/pkgIndex.tcl" @ONLY)

  install(TARGETS ${target} LIBRARY DESTINATION ${install_dir})
  install(FILES "${package_dir}/pkgIndex.tcl" DESTINATION ${install_dir})
endfunction()
