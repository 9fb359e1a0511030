// Mandatory integrity levels of processes: whether Windows drops our synthetic input to a window.
#pragma once

//  A process of a lower integrity level may inject input only into processes of an equal or
//  lower level; input to a higher one is dropped without an error (User Interface Privilege
//  Isolation: https://learn.microsoft.com/en-us/windows/win32/api/winuser/nf-winuser-sendinput,
//  remarks; the levels: https://learn.microsoft.com/en-us/windows/win32/secauthz/mandatory-integrity-control).
//  A program run as administrator is at the high level, a user's ordinary programs at medium.

#include <cstdint>

#include <windows.h>

namespace orvella::platform::win32 {

// What could be learnt of one process's integrity level.
struct ProcessIntegrity {
    enum class Query { Read, AccessDenied, Failed };
    Query query = Query::Failed;
    // The last sub-authority of the token's label (SECURITY_MANDATORY_*_RID); set when Read.
    std::uint32_t level = 0;
};

// The pure rule: whether a target at `target` refuses input from us at `ours`.
//  - both read: refused when the target's level is higher;
//  - the target could not even be queried because access was denied: refused. Every process
//    of our own user at our level or below lets us query it, so a denial means a higher level
//    or another account; taking it as higher costs the user one Ctrl+V, while the opposite
//    error would send keys into nothing and put the earlier clipboard back over the text;
//  - anything else unknown (our own level, a process that has ended): not refused.
bool input_refused(ProcessIntegrity ours, ProcessIntegrity target);

// The integrity level of a process (OpenProcess for a limited query, its token's
// TokenIntegrityLevel).
ProcessIntegrity process_integrity(DWORD process_id);
// Ours.
ProcessIntegrity current_process_integrity();

}  // namespace orvella::platform::win32
