# cmake -DICON_DIR=<folder> [-DSUBDIR=apps] -DSIZES=<list> -P checkicons.cmake
# Icons are looked for at <folder>/<size>x<size>[/<subdir>]/harbour-sorvane.png.
# Each rendered icon is a PNG of its folder's size.
foreach(size IN LISTS SIZES)
    set(png ${ICON_DIR}/${size}x${size}/${SUBDIR}/harbour-sorvane.png)
    if(NOT EXISTS ${png})
        message(FATAL_ERROR "missing ${png}")
    endif()
    # The PNG signature, then the IHDR chunk with width and height as 32-bit big-endian.
    file(READ ${png} head LIMIT 24 HEX)
    string(SUBSTRING "${head}" 0 16 signature)
    string(SUBSTRING "${head}" 32 8 width_hex)
    string(SUBSTRING "${head}" 40 8 height_hex)
    math(EXPR width "0x${width_hex}")
    math(EXPR height "0x${height_hex}")
    if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT width EQUAL size OR NOT height EQUAL size)
        message(FATAL_ERROR "${png} is not a ${size}x${size} PNG (signature ${signature}, ${width}x${height})")
    endif()
endforeach()
message(STATUS "icons checked: ${SIZES}")
