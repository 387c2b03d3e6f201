# cmake -DURL=<base url> -P checkbaseurl.cmake: runs the configure-time check of the base URL.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/SorvaneBuildSettings.cmake)
sorvane_check_base_url("${URL}")
message(STATUS "accepted: ${URL}")
