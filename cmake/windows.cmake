# What the program needs beside it on Windows, so that the installed folder and the portable one
# run as they are: Qt's libraries and the plugins it loads, the compiler's runtime, the licences.
foreach(module Core Gui Widgets)
    install(IMPORTED_RUNTIME_ARTIFACTS Qt6::${module} RUNTIME DESTINATION .)
endforeach()
install(IMPORTED_RUNTIME_ARTIFACTS Qt6::QWindowsIntegrationPlugin LIBRARY DESTINATION platforms)
install(IMPORTED_RUNTIME_ARTIFACTS Qt6::QWindowsVistaStylePlugin LIBRARY DESTINATION styles)

# The toolkit's own Korean, for the buttons and menus it words: Debian's, of the same Qt, in a
# file of its own beside the program, under its own terms (licenses/).
find_file(PLCLINK_QTBASE_KO qtbase_ko.qm PATHS /usr/share/qt6/translations NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH REQUIRED)
install(FILES ${PLCLINK_QTBASE_KO} DESTINATION translations)

if(MINGW)
    foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll libssp-0.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
            OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${path}")
            message(FATAL_ERROR "The compiler's runtime library ${dll} was not found")
        endif()
        install(PROGRAMS ${path} DESTINATION .)
    endforeach()
endif()

install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
# The terms of the libraries that go with it: Qt under the LGPL 3 (which builds on the GPL 3), as
# Debian states them for the source it was built from; the notices of the libraries that Qt's
# build bundles into its own (taken from Qt's source); the compiler's runtime and winpthreads. The
# README names each and where the source is.
install(FILES /usr/share/common-licenses/LGPL-3 DESTINATION licenses RENAME Qt-LGPL-3.0.txt)
install(FILES /usr/share/common-licenses/GPL-3 DESTINATION licenses RENAME GPL-3.0.txt)
install(DIRECTORY data/windows/licenses/ DESTINATION licenses)
install(FILES /usr/share/doc/qt6-translations-l10n/copyright DESTINATION licenses
    RENAME Qt-translations-Debian-copyright.txt)
if(MINGW)
    install(FILES /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright
        DESTINATION licenses RENAME gcc-runtime.txt)
    install(FILES /usr/share/doc/mingw-w64-x86-64-dev/copyright
        DESTINATION licenses RENAME mingw-w64.txt)
endif()

# The tests run under wine where it is installed, in the build folder's own wine prefix, which the
# test wine_prefix makes first.
if(CMAKE_CROSSCOMPILING)
    find_program(PLCLINK_WINE wine)
endif()
if(PLCLINK_WINE)
    set(PLCLINK_WINEPREFIX ${CMAKE_BINARY_DIR}/wine/prefix)
    set(PLCLINK_WINE_COM1 ${CMAKE_BINARY_DIR}/wine/ttyPLC)
    get_target_property(qt_core Qt6::Core IMPORTED_LOCATION_RELEASE)
    get_filename_component(qt_bin ${qt_core} DIRECTORY)
    set(PLCLINK_WINEPATH "Z:${qt_bin}")
    foreach(dll libstdc++-6.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
            OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        get_filename_component(dir ${path} DIRECTORY)
        get_filename_component(dir ${dir} REALPATH)
        string(APPEND PLCLINK_WINEPATH ";Z:${dir}")
    endforeach()
    configure_file(cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()
