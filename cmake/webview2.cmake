# The WebView2 SDK for the Windows build: found through ORVELLA_WEBVIEW2_SDK, a restored
# Microsoft.Web.WebView2 package folder (scripts/fetch-webview2-sdk.sh puts the pinned one in
# the user's cache; a Windows developer may point it at their own restored package).
# Defines orvella_webview2_sdk (headers) and ORVELLA_WEBVIEW2_LOADER_DLL (x64 loader).
if(NOT WIN32)
    return()
endif()

file(STRINGS ${PROJECT_SOURCE_DIR}/tools/webview2/sdk.env _wv2_version REGEX "^WEBVIEW2_VERSION=")
string(REPLACE "WEBVIEW2_VERSION=" "" ORVELLA_WEBVIEW2_VERSION "${_wv2_version}")
if(DEFINED ENV{ORVELLA_WEBVIEW2_CACHE})
    set(_wv2_cache "$ENV{ORVELLA_WEBVIEW2_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(_wv2_cache "$ENV{XDG_CACHE_HOME}/orvella/webview2")
else()
    set(_wv2_cache "$ENV{HOME}/.cache/orvella/webview2")
endif()
set(ORVELLA_WEBVIEW2_SDK "${_wv2_cache}/microsoft.web.webview2/${ORVELLA_WEBVIEW2_VERSION}"
    CACHE PATH "Folder of the restored Microsoft.Web.WebView2 NuGet package")

set(_wv2_include ${ORVELLA_WEBVIEW2_SDK}/build/native/include)
set(ORVELLA_WEBVIEW2_LOADER_DLL ${ORVELLA_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll)
if(NOT EXISTS ${_wv2_include}/WebView2.h OR NOT EXISTS ${ORVELLA_WEBVIEW2_LOADER_DLL})
    message(FATAL_ERROR
        "The WebView2 SDK ${ORVELLA_WEBVIEW2_VERSION} is not at ORVELLA_WEBVIEW2_SDK=${ORVELLA_WEBVIEW2_SDK}.\n"
        "Fetch it with: scripts/install-deps.sh windows   (or scripts/fetch-webview2-sdk.sh),\n"
        "or point -DORVELLA_WEBVIEW2_SDK=<folder> at a restored Microsoft.Web.WebView2 package.")
endif()

# WebView2.h includes <EventToken.h>; mingw-w64 ships it as <eventtoken.h> and this file system
# tells the two apart. A forwarding header in the build tree bridges that; the SDK stays as it is.
set(_wv2_shim ${CMAKE_BINARY_DIR}/webview2-shim)
if(NOT MSVC)
    file(WRITE ${_wv2_shim}/EventToken.h "// Forwards the SDK's spelling to mingw-w64's header.\n#pragma once\n#include <eventtoken.h>\n")
endif()

add_library(orvella_webview2_sdk INTERFACE)
# System includes: the SDK's headers are not ours to warn about.
target_include_directories(orvella_webview2_sdk SYSTEM INTERFACE ${_wv2_include} $<$<NOT:$<BOOL:${MSVC}>>:${_wv2_shim}>)
target_link_libraries(orvella_webview2_sdk INTERFACE ole32 oleaut32 uuid shlwapi)
