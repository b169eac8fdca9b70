# The three build settings, checked here and written into a generated source.
set(TAVRINE_SERVER_BASE "https://localhost:8443/tavrine/" CACHE STRING
    "Update server base URL: https://, ending in /")
set(TAVRINE_APP_KEY "DevelopmentKey0000000000" CACHE STRING
    "Application key: 24 ASCII letters and digits")
set(TAVRINE_LAUNCHER_VERSION "1.0.3" CACHE STRING "The launcher's own version")

if(NOT TAVRINE_SERVER_BASE MATCHES "^https://[^\"\\\\ ]+/$")
    message(FATAL_ERROR "TAVRINE_SERVER_BASE must be an https:// URL ending in /, "
                        "got \"${TAVRINE_SERVER_BASE}\"")
endif()
if(NOT TAVRINE_APP_KEY MATCHES "^[A-Za-z0-9]+$")
    message(FATAL_ERROR "TAVRINE_APP_KEY must be 24 ASCII letters and digits, "
                        "got \"${TAVRINE_APP_KEY}\"")
endif()
string(LENGTH "${TAVRINE_APP_KEY}" key_length)
if(NOT key_length EQUAL 24)
    message(FATAL_ERROR "TAVRINE_APP_KEY must be 24 ASCII letters and digits, "
                        "got ${key_length} characters")
endif()
if(NOT TAVRINE_LAUNCHER_VERSION MATCHES "^[^\"\\\\]+$")
    message(FATAL_ERROR "TAVRINE_LAUNCHER_VERSION must be a short version text")
endif()

set(TAVRINE_SETTINGS_SOURCE ${CMAKE_BINARY_DIR}/generated/settings.cpp)
configure_file(${CMAKE_SOURCE_DIR}/cmd/tavrine-desktop/settings.cpp.in
               ${TAVRINE_SETTINGS_SOURCE} @ONLY)
