// IT's settings from the registry: HKLM\SOFTWARE\Policies\Orvella over the same key under HKCU.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "config/it_policy.h"

namespace orvella::app::win32 {

// The values under `subkey` of the machine root, then of the user root (the order in which they
// win), as the policy's rows; a value of a type no setting has is a complaint. A root without the
// key gives nothing.
std::vector<config::PolicyValue> policy_registry_values(HKEY machine, HKEY user, const std::wstring& subkey,
                                                        std::vector<std::string>& complaints);

// The real places: HKLM and HKCU \SOFTWARE\Policies\Orvella, in the 64-bit view.
config::ItPolicyRead read_policy_registry();

}  // namespace orvella::app::win32
