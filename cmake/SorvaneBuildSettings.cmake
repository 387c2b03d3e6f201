# Checks and quoting for the two build settings that are compiled into the program.

# The service receives passwords and tokens: refuse a base URL that would send them in the
# clear, unless it points at this machine.
function(sorvane_check_base_url url)
    if(url STREQUAL "")
        return()
    endif()
    # Request paths are appended as they stand: a trailing "/" would give "//register".
    if(url MATCHES "/$")
        message(FATAL_ERROR
            "SORVANE_SUMMARIZER_BASE_URL must not end in \"/\" (got \"${url}\"): "
            "give the scheme and host, and a path if the service has one, without a trailing slash.")
    endif()
    string(TOLOWER "${url}" lower)
    if(lower MATCHES "^https://[^/]")
        return()
    endif()
    if(lower MATCHES "^http://(localhost|127\\.[0-9]+\\.[0-9]+\\.[0-9]+|\\[::1\\])(:[0-9]+)?$")
        return()
    endif()
    message(FATAL_ERROR
        "SORVANE_SUMMARIZER_BASE_URL must be an https:// URL (got \"${url}\"). "
        "Plain http:// is accepted only for a loopback host (127.0.0.0/8, ::1, localhost), "
        "because the service receives passwords and session tokens.")
endfunction()

# Turns a value into the text of a C string literal.
function(sorvane_c_string out value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()
