// What the DOS services' platform files share with their portable part
// (dos/dos.cpp). Not for callers of dos/dos.h.
#ifndef VANTREL_DOS_DOS_INT_H
#define VANTREL_DOS_DOS_INT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos.h"

namespace vantrel {

// Maps an errno of a file call to the DOS code the callers test: 2 no such
// file, 3 no such folder on the way, 5 anything else.
int16_t dos_error(int err);

// The bytes of a copy that stands in for a hard link: opens from for
// reading and creates to where no entry has its name (never overwriting),
// then copies every byte, all through the seam. 0 with both handles in *in
// and *out, for the platform to finish (owner, flush, close); otherwise the
// DOS code, with whatever was opened closed again (a made copy is left for
// the caller to remove when *out is not -1).
int16_t dos_copy_bytes(const char* from, const char* to, int* in, int* out);

// The platform's part of folder_lock, on slots 0 to DOS_LOCK_FOLDERS - 1
// that each hold what locks one folder (POSIX: the open folder; Windows:
// its open lock file), or nothing.
// Opens what locks folder into the empty slot, and answers the FileId that
// tells one folder from another: 0; 5, the slot left empty, with the
// reason in *why.
int16_t folder_lock_os_open(std::size_t slot, const char* folder, FileId* id, const char** why);
// Takes the lock of the slot without waiting: 0; 33 when another process
// holds a lock that excludes it; 1 when the file system keeps no locks; 5
// when the system refuses it otherwise.
int16_t folder_lock_os_take(std::size_t slot, bool exclusive);
// Closes what the slot holds, if anything, and with it its lock.
void folder_lock_os_close(std::size_t slot);

// One word of a Windows command line, as dos_split_command_line finds it.
struct DosWord {
    std::size_t begin;  // offset in the line of the word's first character (a quote included)
    std::size_t end;    // offset just past its last character
    std::wstring text;  // the word as the program gets it, its quotes and escapes undone
};

// Splits a command line into its words by the C runtime's rules, so that
// the words are those of the runtime's argv. Words are separated by spaces
// and tabs. Word 0, the program, ends at the first blank outside quotes,
// and its quotes are dropped; in it a backslash is an ordinary character.
// In every later word a quote outside quotes opens a quoted part and one
// inside closes it, two quotes inside a quoted part stand for one quote,
// and backslashes stand for themselves unless a quote follows them: then 2n
// backslashes stand for n and the quote opens or closes, and 2n + 1 stand
// for n and a quote that is part of the word.
std::vector<DosWord> dos_split_command_line(const wchar_t* line);

}  // namespace vantrel

#endif
