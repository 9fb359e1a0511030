# One place for warnings: every target of ours links orvella_warnings.
add_library(orvella_warnings INTERFACE)
target_compile_options(orvella_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-qual -Wformat=2
    -Wimplicit-fallthrough -Werror)
