# What the program needs beside it on Windows, so that the installed folder and the portable one
# run as they are: Qt's libraries and the plugins it loads, the compiler's runtime, the licence.
foreach(module Core Gui Widgets SerialPort)
    install(IMPORTED_RUNTIME_ARTIFACTS Qt6::${module} RUNTIME DESTINATION .)
endforeach()
install(IMPORTED_RUNTIME_ARTIFACTS Qt6::QWindowsIntegrationPlugin LIBRARY DESTINATION platforms)
install(IMPORTED_RUNTIME_ARTIFACTS Qt6::QWindowsVistaStylePlugin LIBRARY DESTINATION styles)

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
