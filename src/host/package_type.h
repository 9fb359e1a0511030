// What kind of installation the running program is: told from where its executable lives.
#pragma once

//  "deb": the Debian package database's file list of the package (<dpkg info>/<package>.list)
//  names the running executable, so dpkg installed it. No value: any other copy (a build tree,
//  `cmake --install` into a prefix). Reads files only; safe from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvella::host {

inline constexpr std::string_view kDpkgInfoDirectory = "/var/lib/dpkg/info";

std::optional<std::string> package_type_of(const std::filesystem::path& executable,
                                           const std::filesystem::path& dpkg_info_directory,
                                           std::string_view package_name);

// The running executable's path, when the system tells it (/proc/self/exe); empty otherwise.
std::filesystem::path running_executable();

}  // namespace orvella::host
