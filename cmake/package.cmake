# Installation rules and the Debian package (scripts/package.sh builds it).
# Everything lives under one installation root, /usr/lib/tarvik (bin/,
# System/, include/dev/, help/, Projects/), which the programs find as the
# parent of their own directory; /usr/bin holds links to the programs.
include(${CMAKE_SOURCE_DIR}/packaging/programs.cmake)
# The checks of the packaged files, unless the component list added them already.
get_property(_kor_packaging_added GLOBAL PROPERTY KOR_PACKAGING_ADDED)
if(NOT _kor_packaging_added)
  add_subdirectory(${CMAKE_SOURCE_DIR}/packaging ${CMAKE_BINARY_DIR}/packaging)
endif()

set(KOR_PKG_ROOT lib/tarvik)  # below the prefix, /usr
set(_pkg ${CMAKE_BINARY_DIR}/pkg)  # generated files: links, compressed pages, changelog
file(MAKE_DIRECTORY ${_pkg}/links/bin ${_pkg}/links/root-bin ${_pkg}/man)

# The version is the IDE's own (TARVIK_VERSION), else the project's.
set(KOR_PKG_VERSION "${PROJECT_VERSION}")
if(TARGET tarvik_control)
  get_target_property(_defs tarvik_control INTERFACE_COMPILE_DEFINITIONS)
  if(_defs MATCHES "TARVIK_VERSION=\"?([0-9][0-9A-Za-z.+~]*)")
    set(KOR_PKG_VERSION ${CMAKE_MATCH_1})
  endif()
endif()
if(NOT KOR_PKG_VERSION)
  set(KOR_PKG_VERSION 0.0.0)
  message(WARNING "package: no version found (TARVIK_VERSION or project VERSION); using 0.0.0")
endif()
set(KOR_PKG_DEB_RELEASE 1)
set(KOR_PKG_DEB_VERSION ${KOR_PKG_VERSION}-${KOR_PKG_DEB_RELEASE})

find_program(KOR_GZIP gzip REQUIRED)
# Compressed as Debian wants it: best compression, no name or time stamp inside.
function(kor_gzip src out)
  add_custom_command(OUTPUT ${out}
    COMMAND ${KOR_GZIP} -9nc ${src} > ${out}
    DEPENDS ${src} VERBATIM)
endfunction()

# The package's programs use the system's shared libraries: a component that
# links its program statically for start-up speed does not do so here.
if(KOR_PACKAGE)
  foreach(prog IN LISTS KOR_PKG_PROGRAMS)
    if(TARGET ${prog})
      get_target_property(_opts ${prog} LINK_OPTIONS)
      if(_opts)
        list(REMOVE_ITEM _opts -static)
        set_target_properties(${prog} PROPERTIES LINK_OPTIONS "${_opts}")
      endif()
    endif()
  endforeach()
  # The programs get the hardened link from kor_add_tool; these are made otherwise.
  foreach(t tarvikdll ccrunapp)
    if(TARGET ${t})
      set_property(TARGET ${t} APPEND PROPERTY LINK_OPTIONS -Wl,-z,relro -Wl,-z,now)
    endif()
  endforeach()
endif()

# ---- the programs, their links and manual pages
set(_gz)
foreach(prog IN LISTS KOR_PKG_PROGRAMS)
  if(NOT TARGET ${prog})
    continue()
  endif()
  install(TARGETS ${prog} RUNTIME DESTINATION ${KOR_PKG_ROOT}/bin)
  file(CREATE_LINK ../${KOR_PKG_ROOT}/bin/${prog} ${_pkg}/links/bin/${prog} SYMBOLIC)
  install(FILES ${_pkg}/links/bin/${prog} DESTINATION bin)
  kor_man_page(${prog} page)
  get_filename_component(pagename ${page} NAME)
  if(NOT pagename STREQUAL "${prog}.1")
    # A page shared by several programs: the others link to it.
    file(CREATE_LINK ${pagename}.gz ${_pkg}/man/${prog}.1.gz SYMBOLIC)
    install(FILES ${_pkg}/man/${prog}.1.gz DESTINATION share/man/man1)
  endif()
  if(NOT ${_pkg}/man/${pagename}.gz IN_LIST _gz)
    kor_gzip(${page} ${_pkg}/man/${pagename}.gz)
    list(APPEND _gz ${_pkg}/man/${pagename}.gz)
    install(FILES ${_pkg}/man/${pagename}.gz DESTINATION share/man/man1)
  endif()
endforeach()
foreach(alias IN LISTS KOR_PKG_ALIASES)
  string(REPLACE "=" ";" pair ${alias})
  list(GET pair 0 name)
  list(GET pair 1 prog)
  if(TARGET ${prog})
    file(CREATE_LINK ${prog} ${_pkg}/links/root-bin/${name} SYMBOLIC)
    install(FILES ${_pkg}/links/root-bin/${name} DESTINATION ${KOR_PKG_ROOT}/bin)
    file(CREATE_LINK ../${KOR_PKG_ROOT}/bin/${name} ${_pkg}/links/bin/${name} SYMBOLIC)
    install(FILES ${_pkg}/links/bin/${name} DESTINATION bin)
    kor_man_page(${prog} page)
    get_filename_component(pagename ${page} NAME)
    file(CREATE_LINK ${pagename}.gz ${_pkg}/man/${name}.1.gz SYMBOLIC)
    install(FILES ${_pkg}/man/${name}.1.gz DESTINATION share/man/man1)
  endif()
endforeach()

# The library for outside debuggers and its header: private to the installation.
if(TARGET tarvikdll)
  install(TARGETS tarvikdll LIBRARY DESTINATION ${KOR_PKG_ROOT}/lib
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(GLOB _dll_headers ${CMAKE_SOURCE_DIR}/extdebug/*.h)
  list(FILTER _dll_headers INCLUDE REGEX "/(tarvikdll|belo_config)[^/]*\\.h$")
  if(_dll_headers)
    install(FILES ${_dll_headers} DESTINATION ${KOR_PKG_ROOT}/include)
  endif()
endif()
# Programs the IDE starts itself stay beside it, without a link in /usr/bin.
if(TARGET ccrunapp)
  install(TARGETS ccrunapp RUNTIME DESTINATION ${KOR_PKG_ROOT}/bin)
endif()

# ---- the sample installation and the help pages
install(FILES ${CMAKE_SOURCE_DIR}/sample/bin/voka.env DESTINATION ${KOR_PKG_ROOT}/bin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/sample/System ${CMAKE_SOURCE_DIR}/sample/include
        DESTINATION ${KOR_PKG_ROOT})
# Every sample project (demo, demo4, ...), without anything a build left in it.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/sample/Projects DESTINATION ${KOR_PKG_ROOT}
        PATTERN "*.o" EXCLUDE PATTERN "*.hex" EXCLUDE PATTERN "*.lst" EXCLUDE
        PATTERN "*.l" EXCLUDE PATTERN "*.bak" EXCLUDE)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/help DESTINATION ${KOR_PKG_ROOT})

# ---- desktop, device access, documentation
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tarvik.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tarvik.svg DESTINATION share/icons/hicolor/scalable/apps)
if(EXISTS ${CMAKE_SOURCE_DIR}/sample/udev/70-tarvik-dorn.rules)
  install(FILES ${CMAKE_SOURCE_DIR}/sample/udev/70-tarvik-dorn.rules DESTINATION lib/udev/rules.d)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION share/doc/tarvik)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${_pkg}/changelog.Debian @ONLY)
kor_gzip(${_pkg}/changelog.Debian ${_pkg}/changelog.Debian.gz)
list(APPEND _gz ${_pkg}/changelog.Debian.gz)
install(FILES ${_pkg}/changelog.Debian.gz DESTINATION share/doc/tarvik)
add_custom_target(tarvik_package_docs ALL DEPENDS ${_gz})

# ---- the VS Code extension, /usr/share/tarvik/kor-debug.vsix: packaged with its own
# command from a copy of editors/vscode (the registry or npm's cache serves the pinned
# bundler), or the .vsix given in KOR_VSIX (the package test's, from a fresh clone).
# Only a package build makes it: an ordinary build never runs npm.
set(KOR_VSIX "" CACHE FILEPATH "A packaged VS Code extension to ship instead of packaging one")
set(_vsix_target)
if(KOR_PACKAGE)
  set(_vsix ${_pkg}/kor-debug.vsix)
  if(KOR_VSIX)
    add_custom_command(OUTPUT ${_vsix}
      COMMAND ${CMAKE_COMMAND} -E copy ${KOR_VSIX} ${_vsix}
      DEPENDS ${KOR_VSIX} VERBATIM)
  else()
    file(GLOB _vsix_inputs CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/editors/vscode/*.js ${CMAKE_SOURCE_DIR}/editors/vscode/*.json
      ${CMAKE_SOURCE_DIR}/editors/vscode/*.md ${CMAKE_SOURCE_DIR}/editors/vscode/LICENSE
      ${CMAKE_SOURCE_DIR}/editors/vscode/.vscodeignore ${CMAKE_SOURCE_DIR}/editors/vscode/syntaxes/*)
    add_custom_command(OUTPUT ${_vsix}
      COMMAND ${CMAKE_SOURCE_DIR}/packaging/vsix.sh ${CMAKE_SOURCE_DIR}/editors/vscode ${_vsix}
      DEPENDS ${_vsix_inputs} ${CMAKE_SOURCE_DIR}/packaging/vsix.sh
      COMMENT "package: the VS Code extension (npm run package)" VERBATIM)
  endif()
  add_custom_target(tarvik_vsix DEPENDS ${_vsix})
  set(_vsix_target tarvik_vsix)
  install(FILES ${_vsix} DESTINATION share/tarvik)
endif()

# What the package needs built (scripts/package.sh builds this, not the tests).
add_custom_target(tarvik_package_inputs DEPENDS tarvik_package_docs)
foreach(t IN LISTS KOR_PKG_PROGRAMS _vsix_target ITEMS tarvikdll ccrunapp)
  if(TARGET ${t})
    add_dependencies(tarvik_package_inputs ${t})
  endif()
endforeach()

# ---- the Debian package
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvik)
set(CPACK_PACKAGE_VERSION ${KOR_PKG_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KOR_PKG_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Tarvik developers <tarvik@tarvik.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "development and debugging environment for KOR4/KOR8 microcontrollers")
set(CPACK_PACKAGE_DESCRIPTION "Tarvik builds and debugs programs for the KOR4 and KOR8 microcontrollers:
the assemblers kasm88, kasm86, kasm57 and kasm56, the linkers klink88 and
klink57, the build driver korasm and the ROM converter romcast; the IDE
Tarvik with its editor, project windows and debugger; korrun, which runs
and debugs from the command line, from scripts and from editors through
the Debug Adapter Protocol; korprog, which programs OTP, MTP and PROM
parts from the command line; korls, a language server for any editor, with
a VS Code extension (/usr/share/tarvik/kor-debug.vsix) that starts it and
korrun; and korsim, a simulated in-circuit emulator, so the debugger works
without hardware. Device description files,
emulator system files and demo projects come with it.")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window program needs a Qt platform plug-in to show anything.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
include(CPack)
