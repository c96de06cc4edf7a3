// File names on Windows, as the platform files of the seam and of the DOS
// services hand them to the system. The program's names are narrow, in the
// ANSI code page as the C library reads them; the wide calls take UTF-16.
// Both ways of converting live here, so that a name read one way is written
// back the same way, and so does the delete that frees a name at once.
#ifndef VANTREL_COMMON_WIN_NAMES_H
#define VANTREL_COMMON_WIN_NAMES_H

#ifdef _WIN32

#include <cstddef>

namespace vantrel {

// Room for the wide form of any name the program passes to Windows.
constexpr std::size_t WIN_NAME_MAX = 4096;

// A name in the form of the wide calls; ok is false for a null name, one
// that cannot be read, or one that does not fit WIN_NAME_MAX characters,
// which no file has.
struct WinName {
    wchar_t text[WIN_NAME_MAX];  // the wide name and its NUL, when ok
    bool ok;                     // whether text holds the name
    explicit WinName(const char* name);
};

// The wide name in the narrow form of the program's names, NUL included,
// in at most size bytes. False when it cannot be written so or does not fit.
bool win_narrow(const wchar_t* wide, char* name, std::size_t size);

// Deletes the file under the wide name so that the name is free at once, as
// unlink(2) frees it, even while another program holds the file open with
// delete sharing. False, with the reason in GetLastError, when the system
// refuses.
bool win_remove(const wchar_t* wide);

}  // namespace vantrel

#endif

#endif
