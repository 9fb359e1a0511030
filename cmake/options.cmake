# Build-time settings. The release build uses the defaults; a test build may point the
# host names elsewhere.
set(ORVELLA_APP_HOST "app.orvella.pl" CACHE STRING "Application host that serves the panel page")
set(ORVELLA_BASE_DOMAIN "orvella.pl" CACHE STRING "The service's base domain (parent of the application host)")
set(ORVELLA_DEV_HOST "localhost" CACHE STRING "Loopback host of the development address")
set(ORVELLA_MAKER "Orvella sp. z o.o." CACHE STRING "Maker's registered company name")

option(ORVELLA_DEVELOPMENT_BUILD "Load the development address and count its origin as local content" OFF)
# Test builds only: links the test hooks (trust of the per-run certificate named by
# ORVELLA_TEST_CERT for the hosts in ORVELLA_TEST_TLS_HOSTS, mock capture devices) into the
# orvella executable itself. The tests use their own executable, orvella_e2e_panel, instead.
option(ORVELLA_TEST_CERTIFICATE "Test builds only: link the test hooks into orvella" OFF)
option(ORVELLA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ORVELLA_FUZZ "Build the libFuzzer targets (clang)" OFF)
option(BUILD_TESTING "Build the tests" ON)

if(ORVELLA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(WIN32)
    set(ORVELLA_PLATFORM win32)
else()
    set(ORVELLA_PLATFORM linux)
endif()
