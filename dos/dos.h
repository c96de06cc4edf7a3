// The operating-system services the rest of vantrel asks for by name:
// whether a file exists, renaming and deleting files, today's date, and the
// few extra operations the pack command needs to swap files safely.
//
// Answers follow the DOS conventions the callers test by number: 0 is
// success, 1 invalid function (no locks kept), 2 file not found, 3 path not
// found, 5 access denied, 32 sharing violation, 33 lock violation. Nothing
// here prints. The rename, delete, link and sync operations pass through the
// test seam of common/seam.h (kinds SEAM_RENAME, SEAM_DELETE, SEAM_LINK,
// SEAM_SYNC); an injected failure answers 5. The copy file_link makes where
// a hard link is refused makes its file calls through the seam as well; a
// failure there answers as the system's would. On Windows the codes are the
// system's own error codes 2, 3 and 5; anything it refuses (a file another
// program holds open without delete sharing, a read-only target) is 5.
#ifndef VANTREL_DOS_DOS_H
#define VANTREL_DOS_DOS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/seam.h"

namespace vantrel {

constexpr int16_t DOS_OK = 0;
constexpr int16_t DOS_NO_LOCKS = 1;            // the file system keeps no locks (DOS: invalid function)
constexpr int16_t DOS_NOT_FOUND = 2;           // no such file
constexpr int16_t DOS_PATH_NOT_FOUND = 3;      // a directory of the path does not exist
constexpr int16_t DOS_ACCESS_DENIED = 5;       // refused: read-only file, existing target, ...
constexpr int16_t DOS_SHARING_VIOLATION = 32;  // another program holds the file open
constexpr int16_t DOS_LOCK_VIOLATION = 33;     // another process holds a lock that excludes this one

// 1 when an entry of that name exists and is not a directory (read-only and
// hidden files included), found as DOS finds names, whatever the case of
// their letters (file_dos_name), else 0. Any failure answers 0.
int16_t file_exists(const char* name);

// Deletes a file. 2 when there is no such file; 5 when the file lacks its
// owner's write bit (the DOS read-only attribute), is a directory, or the
// system refuses.
int16_t file_delete(const char* name);

// Today's local date: month 1-12, day 1-31, year - 1900 modulo 256.
void get_today(uint8_t* month, uint8_t* day, uint8_t* year);
// The same three bytes for a given calendar date (year in full, e.g. 1999).
void date_bytes(int full_year, int month_1_12, int day_1_31, uint8_t* month, uint8_t* day, uint8_t* year);

// ---- names of files and folders -------------------------------------------

// True for a character that ends the folder part of a name: '/' on POSIX
// systems; '/', '\\' and the colon of a drive ("C:") on Windows. The rule
// lives with the file seam, the lowest layer, which names files by it too.
inline bool dos_path_separator(char c) { return seam_path_separator(c); }

// The length of the folder part of path: up to and including its last
// separator, 0 when it has none ("dir/MENU.DBF" 4, "a/b/" 4, "MENU.DBF" 0).
std::size_t dos_folder_length(const char* path);

// path as its folder part (dos_folder_length, its separator kept; empty
// when none) and the name behind it (empty when path ends with a
// separator).
void dos_path_split(const std::string& path, std::string* folder, std::string* base);

// The folder path names its file in, as a call on the folder itself takes
// it: "." when path has no folder part, a root ("/", "C:\\", "C:") whole,
// any other folder without its last separator ("dir/MENU.DBF" gives "dir").
std::string dos_path_folder(const std::string& path);

// Makes folder the current folder: 0, or -1 with errno set.
int dos_enter_folder(const char* folder);

// Makes the three standard streams pass bytes as they are, with no line
// ends translated and no ^Z taken for the end of input (Windows); POSIX
// streams do so already.
void dos_binary_streams();

// ---- operations for swapping files without a window of loss ----------

// Gives the file from a second name to, without touching from: a hard link
// where the file system allows one, else a byte copy flushed to disk.
// Never overwrites: 5 when to exists, 2 when from is missing.
int16_t file_link(const char* from, const char* to);

// Renames from to to in one atomic step, replacing to when it exists. 0, 2
// when from is missing, 5 otherwise.
int16_t file_replace(const char* from, const char* to);

// Flushes a file's data, or a directory's entries (name "."), to disk.
// 0, 2 when missing, 5 when the flush fails. A file system that cannot
// flush a directory at all (it answers that the call does not apply) gets
// no directory flush, and that is 0; any other failure is 5.
int16_t file_sync(const char* name);

// ---- what a file is and who owns it -------------------------------------

constexpr std::size_t DOS_PATH_MAX = 4096;  // room for any path file_target answers

// The name under which DOS would find name, whose letters it does not tell
// apart by case: name itself when an entry of that name exists; otherwise
// the one entry of its folder whose name equals it with the letters A to Z
// folded; otherwise name itself (none matches, or several that differ only
// in case, where guessing could pick the wrong file). Answers 0 when an
// entry was found, 2 when not; found always holds a name to use, cut to
// size - 1 characters.
int16_t file_dos_name(const char* name, char* found, std::size_t size);

// What an entry of a folder is, links followed.
constexpr int16_t DOS_ENTRY_FILE = 1;           // a regular file
constexpr int16_t DOS_ENTRY_FOLDER = 2;         // a folder
constexpr int16_t DOS_ENTRY_BROKEN_LINK = 3;    // a symbolic link that leads to no entry
constexpr int16_t DOS_ENTRY_OTHER = 4;          // a FIFO, a device, a socket
constexpr std::size_t DOS_ENTRY_NAME_MAX = 64;  // room for an entry's own name and its NUL

struct DosEntry {
    char name[DOS_ENTRY_NAME_MAX];  // the entry's own name, without the folder, cut to fit
    int16_t kind;                   // a DOS_ENTRY_ kind
};

// Every entry of name's folder whose own name equals name's last part
// with the letters A to Z folded, the exact one included: the first max of
// them in byte order of their names in entries, and the number of them as
// the answer (which may exceed max). Unlike file_dos_name it makes no
// choice among several. In a folder that cannot be listed (only search
// permission) every spelling of the name in either case is looked up by
// itself, for a name of up to 10 letters; a longer one only as written.
int file_dos_entries(const char* name, DosEntry* entries, int max);

// Where the table under name really lies. A name that is no symbolic link
// is its own target: path is name and folder_length 0 (the current
// folder). A link is followed to the file it ends at, and path is that
// file's full path, folder_length the length of its folder part up to and
// including the last separator, so that a file made beside the target is
// path's first folder_length characters and its own name. 0; 2 when name
// or its target is missing; 5 when the links cannot be followed or the
// path does not fit size bytes. On Windows no link is followed: every name
// is its own target, and file_replaceable answers 0 for any existing file.
int16_t file_target(const char* name, char* path, std::size_t size, std::size_t* folder_length);

// 0 when a rename inside the folder of name can replace name: the file lies
// on the same mount as its folder, and is not a mount point of its own (a
// file bound over the name, another file system). 5 when it cannot be
// replaced so; 2 when name is missing. Links are not followed: name is
// the entry the rename would replace.
int16_t file_replaceable(const char* name);

// Which file a name is: two names with the same FileId are one file.
struct FileId {
    uint64_t device;  // the device (Windows: the volume's serial number)
    uint64_t inode;   // the file on it (Windows: the file index)
};

// The FileId of the entry under name: with follow, of the file its links
// lead to; without, of the entry itself (a link is a file of its own). 0; 2
// when missing; 5 when it cannot be examined. On Windows no link is
// followed, as file_target follows none.
int16_t file_id(const char* name, bool follow, FileId* id);

// The first n bytes of the file name leads to (fewer when it is shorter:
// *got tells how many) and its size in bytes, read outside the test seam:
// never counted and never failed by a fault, so that a check made with it
// leaves every counted call of the run where it was. 0; 2 when missing; 5
// when it cannot be opened or read.
int16_t file_peek(const char* name, void* bytes, std::size_t n, std::size_t* got, uint64_t* size);

// 0 when no program holds the file under name open, so that nothing keeps
// a rename or a delete from replacing it; 32 when another program (or this
// one) holds it open, which Windows refuses to replace or delete, with or
// without delete sharing; 2 when it is missing. It is found out by opening
// the file for deletion without sharing, and closing it again, so the
// caller must have closed its own handles of it first. POSIX systems
// replace open files: there the answer is 0 for any existing file.
int16_t file_in_use(const char* name);

// Removes what deletes of name left moved aside (Windows frees a name
// held open by another program by moving the file to NAME.~ and eight hex
// digits of the process that deleted it, and the file goes when that
// program closes it): every such file that no program holds open any more.
// One still held stays for a later call. POSIX systems move nothing aside,
// and nothing is done there.
void file_clear_aside(const char* name);

// Who owns a file and what it lets others do, as far as the platform keeps
// it.
struct FileOwner {
    uint32_t user;   // owning user
    uint32_t group;  // owning group
    uint32_t mode;   // permission bits, set-id and sticky bits included
};

// The owner, group and permission bits of the file name leads to (links
// followed). 0; 2 when missing; 5 when it cannot be examined. Windows keeps
// no such owner: user and group are 0, and the mode is 0444 for a read-only
// file, 0666 for others; giving an owner there sets only the read-only
// attribute, from the owner's write bit.
int16_t file_owner(const char* name, FileOwner* owner);

// Gives the file under name (not following a link) the owner, group and
// permission bits, as far as the system lets this process: a run by
// another user may keep its own ownership, a group it is no member of is
// not given. 0 when everything was given, 5 when some of it was refused
// (the file is then as usable as before).
int16_t file_give_owner(const char* name, const FileOwner* owner);

// ---- the run's surroundings ---------------------------------------------

// Makes the three standard streams exist before any file is opened: a
// closed one is opened on the null device, so that no file of the run can
// take its number and have console texts written into it or answers read
// from it. A console that goes away (a pipe whose reader is gone) then
// fails a write instead of ending the process, and so does a write beyond
// the process's file-size limit (ulimit -f), as a full disk fails it. 0, or
// 5 when a stream cannot be had.
int16_t process_prepare();

// The command-line words as the program reads them, from the start of the
// process: *argc and *argv as the C runtime gave them to main, replaced on
// Windows by the words of the wide command line in the OEM code page, the
// code page in which DOS wrote the names of menu files and users and in
// which a console passes what is typed at it (a character the code page
// lacks becomes '?'). The words are split by the C runtime's rules
// (dos_split_command_line). POSIX systems pass the bytes as they were
// given, and the words stay as they are. The words live to the end of the
// process.
void process_arguments(int* argc, char*** argv);

// Overwrites word index of argv, once its text has been taken, where the
// system shows the process's command line to others (/proc/PID/cmdline and
// ps on Linux; the command line that GetCommandLineW answers on Windows,
// when argv came from process_arguments): a password given as a word is
// then no longer to be read there. The word becomes empty in argv.
void process_hide_argument(char** argv, int index);

// From now on a hangup of the console does not end the process, so that a
// run that has begun to change files finishes its work; what it prints
// to a console that is gone is lost.
void process_keep_on_hangup();

// Room for the folders one folder_lock call locks.
constexpr std::size_t DOS_LOCK_FOLDERS = 4;

// Why folder_lock could not lock a folder.
struct FolderLockFailure {
    std::size_t folder;  // index in folders of the folder that was not locked
    const char* why;     // for an answer of 5, what kept the lock from being had, in words
                         // for a message ("this user may not read it"); else null
};

// Locks the folders (paths; "." is the current one), each without waiting,
// until folder_unlock or the end of the process: shared, which other shared
// locks admit, or exclusive, which admits no other lock. Names of one
// folder (by FileId) are locked once, and the locks are taken in the order
// of their FileIds, so that runs that lock some of the same folders meet
// at the first one they share and never each hold what the other wants.
// A second call releases the first call's locks before it asks. The lock
// is the platform's own and goes with the process, whatever ends it; on
// POSIX systems it is the folder's flock(2) and no file is made (Windows:
// below).
// Answers 0 when every folder is locked; 1 (DOS_NO_LOCKS) when a folder's
// file system keeps no locks at all: that folder is not locked, the others
// are. Any other answer holds nothing and sets *failure: 33 when another
// process holds a lock on a folder that excludes this one; 5 when a folder
// cannot be locked for another reason (it cannot be opened for the lock,
// or the system refuses the lock), with the reason in failure->why.
// REQUIRES: 1 <= count <= DOS_LOCK_FOLDERS.
// On Windows the lock of a folder is a byte-range lock on the file
// VANTREL.LCK in it, made when it is missing and left there, empty; a
// folder where it can be neither opened nor made (a folder of that name,
// a folder this user may not write) cannot be locked.
int16_t folder_lock(const char* const* folders, std::size_t count, bool exclusive,
                    FolderLockFailure* failure);
// The folders a change of file's contents writes in: its own folder
// (dos_path_folder) and, when its links lead into a folder, that one.
// Sets folders[0] and, when there is one, folders[1]; answers 1 or 2.
std::size_t file_change_folders(const char* file, std::string folders[2]);
// Locks, as folder_lock does, the folders of file_change_folders.
// failure->folder is 0 for the file's own folder, 1 for the other.
int16_t folder_lock_for(const char* file, bool exclusive, FolderLockFailure* failure);
// Releases what folder_lock holds, if anything.
void folder_unlock();

// Writes up to n bytes of text to standard output in one call of the
// platform, unbuffered (in binary mode, so "\r\n" stays as written): the
// bytes written, or 0 or -1 (errno set) when the console takes none.
long console_write(const char* text, std::size_t n);

// Stops the echo of typed characters when standard input is a terminal (on
// Windows a console, as GetConsoleMode tells; a redirected input is none), until
// console_show_input. A signal that ends the process meanwhile gives the
// terminal its echo back first; a stop (Ctrl-Z) gives it back for the time
// the process is stopped, and a continue stops it again, the read that was
// waiting going on. 1 when the echo was stopped, 0 when standard input is
// no terminal (nothing changed).
int16_t console_hide_input();
// Gives back the echo that console_hide_input stopped; nothing when it
// stopped none.
void console_show_input();

}  // namespace vantrel

#endif
