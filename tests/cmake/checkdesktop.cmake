# cmake -DDESKTOP=<file> -DVALIDATOR=<desktop-file-validate> -DMAIN_SOURCE=<entry source>
#       -P checkdesktop.cmake
# The .desktop file passes desktop-file-validate, names the icon and binary, and its sandbox
# section grants what the app uses under names that match the session-bus name it claims.
if(NOT VALIDATOR)
    message(FATAL_ERROR "desktop-file-validate not found (Debian package desktop-file-utils; scripts/test.sh installs it)")
endif()
execute_process(COMMAND ${VALIDATOR} ${DESKTOP} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate ${DESKTOP}:\n${output}")
endif()

file(STRINGS ${DESKTOP} lines)
set(group "")
foreach(line IN LISTS lines)
    if(line MATCHES "^\\[(.*)\\]$")
        set(group "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^([A-Za-z0-9-]+)=(.*)$")
        set("entry_${group}_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    endif()
endforeach()

function(expect group key value)
    if(NOT "${entry_${group}_${key}}" STREQUAL "${value}")
        message(FATAL_ERROR "[${group}] ${key} is \"${entry_${group}_${key}}\", expected \"${value}\"")
    endif()
endfunction()
expect("Desktop Entry" Exec harbour-sorvane)
expect("Desktop Entry" Icon harbour-sorvane)
expect("Desktop Entry" X-Nemo-Application-Type silica-qt5)
expect(X-Sailjail OrganizationName org.sorvane)
expect(X-Sailjail ApplicationName harbour-sorvane)

# Internet for the summarizer service, Audio for playback and the MPRIS name.
string(REPLACE ";" "\\;" permissions_text "${entry_X-Sailjail_Permissions}")
string(REPLACE "\\;" ";" permissions "${permissions_text}")
foreach(permission Internet Audio)
    list(FIND permissions ${permission} index)
    if(index EQUAL -1)
        message(FATAL_ERROR "[X-Sailjail] Permissions lacks ${permission}: ${permissions_text}")
    endif()
endforeach()

# The sandbox lets the app own only <OrganizationName>.<ApplicationName> on the session bus.
set(bus_name "${entry_X-Sailjail_OrganizationName}.${entry_X-Sailjail_ApplicationName}")
file(READ ${MAIN_SOURCE} main_text)
string(FIND "${main_text}" "\"${bus_name}\"" found)
if(found EQUAL -1)
    message(FATAL_ERROR "${MAIN_SOURCE} does not claim the session-bus name ${bus_name}")
endif()
message(STATUS "desktop file checked: ${DESKTOP}")
