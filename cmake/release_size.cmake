# The Windows build's Release flags, chosen for the size of Tavrine.exe, which
# every player downloads and every self-update replaces (scripts/exe_size.py
# shows where its bytes go; tests/pe checks it against cmake/exe-budget.txt).
# Measured on the same sources: -O3 855,552 bytes; -O2 with section garbage
# collection 724,992; -Os with it 503,296. The launcher's time goes to the
# network, zlib, the system's SHA-256 and the file system, none of which these
# flags touch; the one loop of our own that runs per byte keeps -O2 (below).
# Link-time optimisation was tried and stops the build: Debian's mingw-w64
# GCC 12 fails with an internal compiler error in its LTO pass.
set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG")
# Each function and datum in a section of its own, so that the linker drops
# whatever nothing calls, in our code and in the static libraries alike.
add_compile_options($<$<CONFIG:Release>:-ffunction-sections> $<$<CONFIG:Release>:-fdata-sections>)
add_link_options($<$<CONFIG:Release>:-Wl,--gc-sections>)
# The chunker rolls a hash over every byte of the big files a patch cuts:
# measured natively on 256 MiB of random data, it runs at 0.8 GB/s at -Os and
# 1.0 to 1.5 GB/s at -O2, for a few hundred bytes of code.
set_source_files_properties(${CMAKE_SOURCE_DIR}/install/chunker.cpp PROPERTIES COMPILE_OPTIONS -O2)
