# The build settings, checked here and written into a generated source.
set(TAVRINE_SERVER_BASE "https://localhost:8443/tavrine/" CACHE STRING
    "Update server base URL: https://, ending in /")
set(TAVRINE_APP_KEY "DevelopmentKey0000000000" CACHE STRING
    "Application key: 24 ASCII letters and digits")
set(TAVRINE_LAUNCHER_VERSION "1.0.3" CACHE STRING "The launcher's own version")
set(TAVRINE_UPDATE_KEY "" CACHE STRING
    "Publisher key: base64 of an uncompressed P-256 public key (65 bytes); empty: unsigned documents")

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
if(NOT TAVRINE_UPDATE_KEY STREQUAL "")
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_update_key.py
                            "${TAVRINE_UPDATE_KEY}"
                    RESULT_VARIABLE key_bad OUTPUT_VARIABLE key_problem OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(key_bad)
        message(FATAL_ERROR "TAVRINE_UPDATE_KEY must be the base64 text of a P-256 public key "
                            "in uncompressed form (65 bytes), but ${key_problem}: \"${TAVRINE_UPDATE_KEY}\"")
    endif()
endif()

set(TAVRINE_SETTINGS_SOURCE ${CMAKE_BINARY_DIR}/generated/settings.cpp)
configure_file(${CMAKE_SOURCE_DIR}/cmd/tavrine-desktop/settings.cpp.in
               ${TAVRINE_SETTINGS_SOURCE} @ONLY)
