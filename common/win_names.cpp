// File names on Windows: their conversions and the delete that frees one.
#include "common/win_names.h"

#include <cwchar>
#include <windows.h>

namespace vantrel {

namespace {

constexpr DWORD WIN_SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The extended disposition of Windows 10 and its flags "delete" and "with
// POSIX semantics", which frees the name at once; older systems refuse it.
constexpr FILE_INFO_BY_HANDLE_CLASS WIN_DISPOSITION_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD WIN_DELETE_NOW = 0x1 | 0x2;

}  // namespace

WinName::WinName(const char* name)
    : ok(name && ::MultiByteToWideChar(CP_ACP, 0, name, -1, text, static_cast<int>(WIN_NAME_MAX)) > 0) {}

bool win_narrow(const wchar_t* wide, char* name, std::size_t size) {
    return ::WideCharToMultiByte(CP_ACP, 0, wide, -1, name, static_cast<int>(size), nullptr, nullptr) > 0;
}

// A deleted file that is still open elsewhere (a leftover linked to the
// open menu table) keeps its name until its last close, so the name is
// freed by the delete of POSIX semantics where the volume has it, else by
// moving the entry aside (to NAME.~PID) before it is deleted there.
bool win_remove(const wchar_t* wide) {
    HANDLE h = ::CreateFileW(wide, DELETE, WIN_SHARE_ALL, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    struct {
        DWORD flags;
    } posix_delete = {WIN_DELETE_NOW};
    bool gone = ::SetFileInformationByHandle(h, WIN_DISPOSITION_EX, &posix_delete, sizeof posix_delete);
    ::CloseHandle(h);
    if (gone) return true;
    wchar_t aside[WIN_NAME_MAX];
    int n = std::swprintf(aside, WIN_NAME_MAX, L"%ls.~%08lX", wide,
                          static_cast<unsigned long>(::GetCurrentProcessId()));
    if (n > 0 && ::MoveFileExW(wide, aside, 0)) return ::DeleteFileW(aside) != 0;
    return ::DeleteFileW(wide) != 0;
}

}  // namespace vantrel
