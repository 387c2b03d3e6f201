# The helpers shared by the tests and the benchmarks, included by the top-level CMakeLists.txt
# when either is built.
find_package(Qt5 REQUIRED COMPONENTS Network Test)

set(SORVANE_TEST_SECRET "test-secret-not-real")
set(SORVANE_TEST_CLIENT_URL "http://127.0.0.2:47611")
set(SORVANE_TEST_FETCHER_URL "http://127.0.0.3:47613")

add_library(sorvane_testsupport STATIC
    ${CMAKE_CURRENT_LIST_DIR}/testhome.cpp ${CMAKE_CURRENT_LIST_DIR}/testhome.h
    ${CMAKE_CURRENT_LIST_DIR}/logrecorder.cpp ${CMAKE_CURRENT_LIST_DIR}/logrecorder.h
    ${CMAKE_CURRENT_LIST_DIR}/fakeservice.cpp ${CMAKE_CURRENT_LIST_DIR}/fakeservice.h
    ${CMAKE_CURRENT_LIST_DIR}/privatebus.cpp ${CMAKE_CURRENT_LIST_DIR}/privatebus.h
    ${CMAKE_CURRENT_LIST_DIR}/signalrecorder.cpp ${CMAKE_CURRENT_LIST_DIR}/signalrecorder.h
    ${CMAKE_CURRENT_LIST_DIR}/markdownreference.cpp ${CMAKE_CURRENT_LIST_DIR}/markdownreference.h
    ${CMAKE_CURRENT_LIST_DIR}/mp3framebuilder.cpp ${CMAKE_CURRENT_LIST_DIR}/mp3framebuilder.h
    ${CMAKE_CURRENT_LIST_DIR}/filesizelimit.cpp ${CMAKE_CURRENT_LIST_DIR}/filesizelimit.h
    ${CMAKE_CURRENT_LIST_DIR}/testfiles.cpp ${CMAKE_CURRENT_LIST_DIR}/testfiles.h
    ${CMAKE_CURRENT_LIST_DIR}/recordlists.cpp ${CMAKE_CURRENT_LIST_DIR}/recordlists.h
    ${CMAKE_CURRENT_LIST_DIR}/serviceprocess.cpp ${CMAKE_CURRENT_LIST_DIR}/serviceprocess.h
    ${CMAKE_CURRENT_LIST_DIR}/pgcluster.cpp ${CMAKE_CURRENT_LIST_DIR}/pgcluster.h
    ${CMAKE_CURRENT_LIST_DIR}/articleserver.cpp ${CMAKE_CURRENT_LIST_DIR}/articleserver.h
    ${CMAKE_CURRENT_LIST_DIR}/endlessreplyserver.cpp ${CMAKE_CURRENT_LIST_DIR}/endlessreplyserver.h
    ${CMAKE_CURRENT_LIST_DIR}/rawhttp.cpp ${CMAKE_CURRENT_LIST_DIR}/rawhttp.h
)
target_include_directories(sorvane_testsupport PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(sorvane_testsupport PUBLIC Qt5::Core Qt5::Network Qt5::Test)
target_compile_definitions(sorvane_testsupport PUBLIC
    SORVANE_TEST_CLIENT_URL="${SORVANE_TEST_CLIENT_URL}"
    SORVANE_TEST_FETCHER_URL="${SORVANE_TEST_FETCHER_URL}"
    SORVANE_TEST_SECRET="${SORVANE_TEST_SECRET}"
    SORVANE_TEST_DATA_DIR="${CMAKE_CURRENT_LIST_DIR}/../data")
