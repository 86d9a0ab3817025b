# Fails where a translation in TS_FILE is unfinished, as lupdate leaves a text new or changed in
# the sources: its English would reach the operator in the middle of their language.
#   cmake -DTS_FILE=translations/plclink_ko.ts -P cmake/check_translations.cmake
file(READ ${TS_FILE} ts)
string(REGEX MATCHALL "<source>[^<]*</source>[ \t\r\n]*(<comment>[^<]*</comment>[ \t\r\n]*)?<translation type=\"(unfinished|vanished|obsolete)\"" unfinished "${ts}")
if(unfinished)
    list(LENGTH unfinished count)
    string(REGEX REPLACE "[ \t\r\n]*(<comment>[^<]*</comment>[ \t\r\n]*)?<translation type=\"[a-z]+\"" "" sources "${unfinished}")
    string(REPLACE ";" "\n  " sources "${sources}")
    message(FATAL_ERROR "${TS_FILE}: ${count} translation(s) unfinished or left over:\n  ${sources}\n"
        "Translate them there (Qt Linguist, or by hand), then build again.")
endif()
string(REGEX MATCHALL "<translation>[ \t\r\n]*</translation>|<translation/>" empty "${ts}")
if(empty)
    message(FATAL_ERROR "${TS_FILE}: a translation is empty")
endif()
