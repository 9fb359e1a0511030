# Installable releases: the Debian package (CPack, DEB) on Linux, the MSI (wixl) on Windows.
# Product name, package name and description come from the configuration record
# (src/config/app_config.cpp), the version from project(), the maker from ORVELLA_MAKER.

set(ORVELLA_APP_CONFIG_SOURCE ${PROJECT_SOURCE_DIR}/src/config/app_config.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVELLA_APP_CONFIG_SOURCE})
file(READ ${ORVELLA_APP_CONFIG_SOURCE} orvella_app_config_text)

# orvella_config_constant(<out> <regex with one group>): one constant of the configuration
# record, so that the packages carry the same texts as the program.
function(orvella_config_constant out regex)
    if(NOT orvella_app_config_text MATCHES "${regex}")
        message(FATAL_ERROR "packaging: no match for '${regex}' in ${ORVELLA_APP_CONFIG_SOURCE}")
    endif()
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
orvella_config_constant(ORVELLA_PRODUCT_NAME "kProductName = \"([^\"]+)\"")
orvella_config_constant(ORVELLA_PACKAGE_NAME "\\.package_name = \"([^\"]+)\"")
orvella_config_constant(ORVELLA_PACKAGE_DESCRIPTION "\\.description = \"([^\"]+)\"")
orvella_config_constant(orvella_record_version "kVersion = \"([^\"]+)\"")
# The record spells its version out; a release whose packages and program disagree on it must
# not be built.
if(NOT orvella_record_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging: project version ${PROJECT_VERSION} differs from the configuration "
                        "record's ${orvella_record_version} (${ORVELLA_APP_CONFIG_SOURCE})")
endif()

set(ORVELLA_PACKAGE_EMAIL "pomoc@${ORVELLA_BASE_DOMAIN}" CACHE STRING "Maintainer address in the packages")

if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/packaging-msi.cmake)
    return()
endif()

# --- Debian package ---------------------------------------------------------------------------
include(GNUInstallDirs)
# The package's documentation: copyright, changelog and manual page (Debian policy wants them;
# compressed without a time stamp in the gzip header).
set(orvella_doc_dir ${PROJECT_BINARY_DIR}/packaging/doc)
string(TIMESTAMP orvella_year "%Y" UTC)
string(TIMESTAMP orvella_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(orvella_maintainer "${ORVELLA_MAKER} <${ORVELLA_PACKAGE_EMAIL}>")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${orvella_doc_dir}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in ${orvella_doc_dir}/copyright @ONLY)
# The JSON library is compiled into the panel: its notice travels with the package.
set(orvella_json_copyright /usr/share/doc/nlohmann-json3-dev/copyright)
if(EXISTS ${orvella_json_copyright})
    file(READ ${orvella_json_copyright} orvella_json_notice)
    file(APPEND ${orvella_doc_dir}/copyright
         "\nThe panel contains JSON for Modern C++ (nlohmann-json), under these terms:\n\n${orvella_json_notice}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/orvella.1.in ${orvella_doc_dir}/orvella.1 @ONLY)
execute_process(COMMAND gzip -9nf ${orvella_doc_dir}/changelog ${orvella_doc_dir}/orvella.1
                RESULT_VARIABLE orvella_gzip_result)
if(NOT orvella_gzip_result EQUAL 0)
    message(FATAL_ERROR "packaging: gzip in ${orvella_doc_dir} failed")
endif()
install(FILES ${orvella_doc_dir}/copyright ${orvella_doc_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ORVELLA_PACKAGE_NAME})
install(FILES ${orvella_doc_dir}/orvella.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The extended description: the desktop entry's comment, so it is written once.
file(STRINGS ${PROJECT_SOURCE_DIR}/resources/linux/orvella.desktop.in orvella_comment REGEX "^Comment=")
string(REGEX REPLACE "^Comment=" "" orvella_comment "${orvella_comment}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ORVELLA_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${ORVELLA_MAKER})
set(CPACK_PACKAGE_CONTACT ${orvella_maintainer})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${ORVELLA_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${orvella_comment}.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the binary's own libraries (dpkg-shlibdeps), never written by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Owner root, the permissions Debian policy asks for.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)
