// The operating-system services the rest of vantrel asks for by name:
// whether a file exists, renaming and deleting files, today's date, and the
// few extra operations the pack command needs to swap files safely.
//
// Answers follow the DOS conventions the callers test by number: 0 is
// success, 2 file not found, 3 path not found, 5 access denied. Nothing here
// prints. The rename, delete, link and sync operations pass through the
// test seam of common/seam.h (kinds SEAM_RENAME, SEAM_DELETE, SEAM_LINK,
// SEAM_SYNC); an injected failure answers 5.
#ifndef VANTREL_DOS_DOS_H
#define VANTREL_DOS_DOS_H

#include <cstdint>

namespace vantrel {

constexpr int16_t DOS_OK = 0;
constexpr int16_t DOS_NOT_FOUND = 2;       // no such file
constexpr int16_t DOS_PATH_NOT_FOUND = 3;  // a directory of the path does not exist
constexpr int16_t DOS_ACCESS_DENIED = 5;   // refused: read-only file, existing target, ...

// 1 when an entry of that name exists and is not a directory (read-only and
// hidden files included), else 0. Any failure answers 0.
int16_t file_exists(const char* name);

// Renames from to to. Never overwrites: 5 when to exists, 2 when from is
// missing, 0 on success.
int16_t file_rename(const char* from, const char* to);

// Deletes a file. 2 when there is no such file; 5 when the file lacks its
// owner's write bit (the DOS read-only attribute), is a directory, or the
// system refuses.
int16_t file_delete(const char* name);

// Today's local date: month 1-12, day 1-31, year - 1900 modulo 256.
void get_today(uint8_t* month, uint8_t* day, uint8_t* year);
// The same three bytes for a given calendar date (year in full, e.g. 1999).
void date_bytes(int full_year, int month_1_12, int day_1_31, uint8_t* month, uint8_t* day,
                uint8_t* year);

// ---- operations for swapping files without a window of loss ----------

// Gives the file from a second name to, without touching from: a hard link
// where the file system allows one, else a byte copy flushed to disk.
// Never overwrites: 5 when to exists, 2 when from is missing.
int16_t file_link(const char* from, const char* to);

// Renames from to to in one atomic step, replacing to when it exists. 0, 2
// when from is missing, 5 otherwise.
int16_t file_replace(const char* from, const char* to);

// Flushes a file's data, or a directory's entries (name "."), to disk.
// 0, 2 when missing, 5 when the flush fails.
int16_t file_sync(const char* name);

}  // namespace vantrel

#endif
