// Mandatory integrity levels of processes, read from their tokens.
#include "platform/win32/integrity.h"

#include <vector>

namespace orvella::platform::win32 {
namespace {

ProcessIntegrity failure(DWORD error)
{
    return {error == ERROR_ACCESS_DENIED ? ProcessIntegrity::Query::AccessDenied : ProcessIntegrity::Query::Failed, 0};
}

ProcessIntegrity token_integrity(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return failure(GetLastError());
    DWORD size = 0;
    GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    ProcessIntegrity result = failure(GetLastError());
    if (size != 0 && GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) {
        const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data());
        PSID sid = label->Label.Sid;
        const UCHAR count = sid && IsValidSid(sid) ? *GetSidSubAuthorityCount(sid) : 0;
        result = count == 0 ? ProcessIntegrity{ProcessIntegrity::Query::Failed, 0}
                            : ProcessIntegrity{ProcessIntegrity::Query::Read,
                                               static_cast<std::uint32_t>(*GetSidSubAuthority(sid, count - 1u))};
    } else {
        result = failure(GetLastError());
    }
    CloseHandle(token);
    return result;
}

}  // namespace

bool input_refused(ProcessIntegrity ours, ProcessIntegrity target)
{
    if (ours.query != ProcessIntegrity::Query::Read)
        return false;
    switch (target.query) {
    case ProcessIntegrity::Query::Read: return target.level > ours.level;
    case ProcessIntegrity::Query::AccessDenied: return true;
    case ProcessIntegrity::Query::Failed: return false;
    }
    return false;
}

ProcessIntegrity process_integrity(DWORD process_id)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (!process)
        return failure(GetLastError());
    ProcessIntegrity result = token_integrity(process);
    CloseHandle(process);
    return result;
}

ProcessIntegrity current_process_integrity() { return token_integrity(GetCurrentProcess()); }

}  // namespace orvella::platform::win32
