# Toolchain for the 64-bit Windows cross build with Debian's mingw-w64; Wine runs the results.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVELLA_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix-thread flavour: the win32 one has no std::thread/std::mutex, which GoogleTest needs.
set(CMAKE_C_COMPILER ${ORVELLA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVELLA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVELLA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ORVELLA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No mingw runtime DLLs beside the executables: everything of the toolchain links statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the cross-built executables through Wine. The test run starts one Wine prefix,
# display and window manager for all tests and records them under <build>/wine-env
# (scripts/wine-env.sh); an executable run outside ctest gets a private one.
get_filename_component(ORVELLA_WINE_EXEC ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-exec.sh ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVELLA_WINE_EXEC} --state=${CMAKE_BINARY_DIR}/wine-env)

# nlohmann-json is header-only and lives in the host's /usr/include. Reach exactly that one
# folder through a link, so the cross build sees none of the host's other headers.
set(ORVELLA_CROSS_PACKAGES ${CMAKE_BINARY_DIR}/cross-packages)
if(EXISTS /usr/include/nlohmann/json.hpp AND NOT EXISTS ${ORVELLA_CROSS_PACKAGES}/include/nlohmann)
    file(MAKE_DIRECTORY ${ORVELLA_CROSS_PACKAGES}/include)
    file(CREATE_LINK /usr/include/nlohmann ${ORVELLA_CROSS_PACKAGES}/include/nlohmann SYMBOLIC)
endif()
file(WRITE ${ORVELLA_CROSS_PACKAGES}/nlohmann_json/nlohmann_jsonConfig.cmake
"if(NOT TARGET nlohmann_json::nlohmann_json)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${ORVELLA_CROSS_PACKAGES}/include)
endif()
")
set(nlohmann_json_DIR ${ORVELLA_CROSS_PACKAGES}/nlohmann_json CACHE PATH "nlohmann-json for the cross build" FORCE)
