# The program's translations: translations/plclink_<language>.ts, Qt Linguist's sources, each
# built into a .qm that the program holds as a resource under :/plclink/translations. With
# Debian's qt6-l10n-tools alone: the toolkit's CMake functions for them come with Qt Designer and
# Qt Assistant, which nothing else here needs.
#
# After the texts in the sources change:
#   cmake --build build --target update_translations
# brings them into the .ts files (lupdate), where the new ones wait as unfinished; the build fails
# until each is translated.
find_program(PLCLINK_LUPDATE lupdate PATHS /usr/lib/qt6/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
    REQUIRED)
find_program(PLCLINK_LRELEASE lrelease PATHS /usr/lib/qt6/bin NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH REQUIRED)

# Adds to `target` the translations of `ts_files`, made from the texts of `sources` (folders).
function(plclink_translations target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "TS_FILES;SOURCES")
    set(qm_files)
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/translations)
    foreach(ts IN LISTS arg_TS_FILES)
        get_filename_component(name ${ts} NAME_WE)
        set(qm ${CMAKE_CURRENT_BINARY_DIR}/translations/${name}.qm)
        add_custom_command(OUTPUT ${qm}
            COMMAND ${CMAKE_COMMAND} -DTS_FILE=${ts}
                    -P ${PROJECT_SOURCE_DIR}/cmake/check_translations.cmake
            COMMAND ${PLCLINK_LRELEASE} -silent ${ts} -qm ${qm}
            DEPENDS ${ts} ${PROJECT_SOURCE_DIR}/cmake/check_translations.cmake VERBATIM)
        list(APPEND qm_files ${qm})
    endforeach()
    qt_add_resources(${target} ${target}_translations PREFIX /plclink/translations
        BASE ${CMAKE_CURRENT_BINARY_DIR}/translations FILES ${qm_files})

    add_custom_target(update_translations
        COMMAND ${PLCLINK_LUPDATE} -silent -no-obsolete -locations none ${arg_SOURCES}
                -ts ${arg_TS_FILES}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} VERBATIM)
endfunction()
