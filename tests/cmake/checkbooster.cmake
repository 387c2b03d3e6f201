# cmake -DAPP=<binary> -DDESKTOP=<file> -DNM=<nm> -DREADELF=<readelf> -P checkbooster.cmake
# A launcher booster named by the .desktop file loads the binary as a library and calls its
# main: the binary must be position-independent and export main.
file(STRINGS ${DESKTOP} booster REGEX "^X-Nemo-Application-Type=")
string(REPLACE "X-Nemo-Application-Type=" "" booster "${booster}")
if(NOT booster MATCHES "^(silica-qt5|qt5|qtquick2)$")
    message(STATUS "no booster asked for (\"${booster}\")")
    return()
endif()

execute_process(COMMAND ${READELF} --file-header ${APP} RESULT_VARIABLE result OUTPUT_VARIABLE header)
if(NOT result EQUAL 0 OR NOT header MATCHES "Type:[ ]+DYN")
    message(FATAL_ERROR "${APP} is not position-independent, which the ${booster} booster needs:\n${header}")
endif()
execute_process(COMMAND ${NM} --dynamic --defined-only ${APP} RESULT_VARIABLE result OUTPUT_VARIABLE symbols)
if(NOT result EQUAL 0 OR NOT symbols MATCHES "(^|\n)[0-9a-f]+ T main\n")
    message(FATAL_ERROR "${APP} does not export main, which the ${booster} booster calls")
endif()
message(STATUS "the ${booster} booster can load ${APP}")
