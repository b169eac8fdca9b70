# Libraries of each build; the Windows one links everything statically.
if(WIN32)
    # nlohmann/json through a private folder: all of /usr/include would pull
    # glibc headers into the cross build.
    set(json_dir ${CMAKE_BINARY_DIR}/json-include)
    file(MAKE_DIRECTORY ${json_dir})
    file(CREATE_LINK /usr/include/nlohmann ${json_dir}/nlohmann SYMBOLIC)
    target_include_directories(tavrine_core SYSTEM PUBLIC ${json_dir})
    target_link_libraries(tavrine_core PUBLIC winhttp bcrypt z shell32)
    target_link_options(tavrine_core PUBLIC -static -static-libgcc -static-libstdc++)
    # ld marks every PE32+ image large-address-aware itself (and refuses the
    # option, which exists only for 32-bit images).
    set(TAVRINE_PE_FLAGS
        -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat -Wl,--tsaware
        -Wl,--major-os-version,6 -Wl,--minor-os-version,1
        -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,1)
else()
    find_package(CURL REQUIRED)
    find_package(OpenSSL REQUIRED)
    find_package(ZLIB REQUIRED)
    find_package(Threads REQUIRED)
    target_link_libraries(tavrine_core PUBLIC CURL::libcurl OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)
endif()
