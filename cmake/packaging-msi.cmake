# The Windows installer: the values packaging/windows/build-msi.sh hands to wixl, the licence
# texts the MSI carries, and the target orvella_msi (unsigned; scripts/package.sh signs).
# Included from cmake/packaging.cmake, which has read the product's texts.
if(NOT TARGET orvella)
    return()
endif()

set(orvella_msi_dir ${PROJECT_BINARY_DIR}/packaging)

# Third-party licence texts for what orvella.exe carries or ships beside it: the WebView2 loader
# (from the SDK package), the GCC and mingw-w64 runtimes linked in statically, and the JSON
# library compiled in. Debian's copyright files hold the runtimes' licences.
set(orvella_licence_sources
    "WebView2-LICENSE.txt=${ORVELLA_WEBVIEW2_SDK}/LICENSE.txt"
    "WebView2-NOTICE.txt=${ORVELLA_WEBVIEW2_SDK}/NOTICE.txt"
    "gcc-runtime.txt=/usr/share/doc/gcc-mingw-w64-base/copyright"
    "mingw-w64-runtime.txt=/usr/share/doc/mingw-w64-common/copyright"
    "nlohmann-json.txt=/usr/share/doc/nlohmann-json3-dev/copyright")
foreach(entry ${orvella_licence_sources})
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${entry}")
    if(NOT EXISTS "${CMAKE_MATCH_2}")
        message(FATAL_ERROR "packaging: the licence text ${CMAKE_MATCH_2} for the MSI is missing")
    endif()
    configure_file("${CMAKE_MATCH_2}" ${orvella_msi_dir}/licences/${CMAKE_MATCH_1} COPYONLY)
endforeach()

# One Name=Value per line, the -D variables of packaging/windows/orvella.wxs. The loader is the
# one the build puts beside orvella.exe.
set(ORVELLA_MSI_VALUES ${orvella_msi_dir}/msi-values.txt)
file(GENERATE OUTPUT ${ORVELLA_MSI_VALUES} CONTENT
"ProductName=${ORVELLA_PRODUCT_NAME}
Version=${PROJECT_VERSION}
Maker=${ORVELLA_MAKER}
Description=${ORVELLA_PACKAGE_DESCRIPTION}
OrvellaExe=$<TARGET_FILE:orvella>
LoaderDll=$<TARGET_FILE_DIR:orvella>/WebView2Loader.dll
IconFile=${PROJECT_SOURCE_DIR}/resources/icons/icon.ico
LicenceDir=${orvella_msi_dir}/licences
")
set(ORVELLA_MSI_FILE ${ORVELLA_PACKAGE_NAME}-${PROJECT_VERSION}-x64.msi)
file(WRITE ${orvella_msi_dir}/msi-file-name.txt "${ORVELLA_MSI_FILE}\n")  # for scripts/package.sh

add_custom_target(orvella_msi
    COMMAND ${PROJECT_SOURCE_DIR}/packaging/windows/build-msi.sh ${ORVELLA_MSI_VALUES}
            ${PROJECT_BINARY_DIR}/packages/${ORVELLA_MSI_FILE}
    DEPENDS orvella ${PROJECT_SOURCE_DIR}/packaging/windows/orvella.wxs
    COMMENT "MSI: ${PROJECT_BINARY_DIR}/packages/${ORVELLA_MSI_FILE}"
    VERBATIM)
