# Install-time step of resources/linux/CMakeLists.txt: writes the desktop entry with Exec naming
# the program where this install puts it, and installs it to each destination given.
# Set by the install rules: orvella_entry_template, orvella_entry_staging, orvella_entry_bindir,
# orvella_entry_destinations.

if(IS_ABSOLUTE "${orvella_entry_bindir}")
    set(orvella_bindir "${orvella_entry_bindir}")
else()
    set(orvella_bindir "${CMAKE_INSTALL_PREFIX}/${orvella_entry_bindir}")
endif()

# Exec's quoting: a path with a reserved character goes in double quotes with " ` $ \ escaped by
# a backslash, and every backslash is doubled again for the entry's string syntax; % is written %%.
set(orvella_exec "${orvella_bindir}/orvella")
string(REPLACE "%" "%%" orvella_exec "${orvella_exec}")
if(orvella_exec MATCHES "[] \t\n\"'\\<>~|&;$*?#()`[]")
    string(REPLACE "\\" "\\\\" orvella_exec "${orvella_exec}")
    foreach(reserved "\"" "`" "$")
        string(REPLACE "${reserved}" "\\${reserved}" orvella_exec "${orvella_exec}")
    endforeach()
    string(REPLACE "\\" "\\\\" orvella_exec "${orvella_exec}")
    set(orvella_exec "\"${orvella_exec}\"")
endif()

# One staging folder per destination tree: the package tests install the same build into a
# temporary prefix and, at the same time, into CPack's /usr.
string(SHA1 orvella_entry_tree "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(orvella_entry_file "${orvella_entry_staging}/${orvella_entry_tree}/orvella.desktop")
configure_file("${orvella_entry_template}" "${orvella_entry_file}" @ONLY)

foreach(destination IN LISTS orvella_entry_destinations)
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${destination}" TYPE FILE FILES "${orvella_entry_file}")
endforeach()
