// Tells the copy of orvella.exe that our MSI installed from any other copy of it.
#pragma once

//  The MSI installs orvella.exe as the key path of its component "Program", whose GUID never
//  changes across versions (packaging/windows/orvella.wxs; the build reads it from there). The
//  Windows Installer keeps, per installed component, the full path of its key path. The running
//  executable is the installed one when that component is installed locally and its key path
//  names the same file as GetModuleFileNameW: both paths made absolute, short (8.3) names
//  expanded and a \\?\ prefix dropped, then compared case-insensitively. A build tree, a copied
//  folder or a second copy beside an installed one answer no value.
//
//  Reads the installer's registration only; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace orvella::host::win32 {

// "msi" when the running executable is the one our MSI installed; no value otherwise.
std::optional<std::string> msi_package_type();

// The key path of the component when it is installed locally; no value when it is absent,
// advertised, run from source or unknown.
std::optional<std::wstring> installed_key_path(std::wstring_view component_id);

// Whether two paths name the same file, as Windows resolves paths: see the rules above.
bool same_file_path(std::wstring_view a, std::wstring_view b);

}  // namespace orvella::host::win32
