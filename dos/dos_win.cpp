// The DOS services on Windows. The Win32 error codes of files are the DOS
// codes themselves (2 file not found, 3 path not found, 5 access denied),
// so every answer is mapped from GetLastError, never from errno; the C
// library's errno knows no missing folder and calls a sharing violation a
// permission.
#include "dos/dos.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>
#include <windows.h>

#include "common/fold.h"
#include "common/seam.h"
#include "common/seam_hook.h"
#include "common/win_names.h"
#include "dos/dos_int.h"

namespace vantrel {

namespace {

constexpr DWORD DOS_SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The attributes a file can be given (and a copy keeps); the others are the
// system's to report.
constexpr DWORD DOS_SETTABLE = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                               FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE;

// The DOS answer for a Win32 error: 2 and 3 as they are, 5 for every refusal.
int16_t dos_code(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND: return DOS_NOT_FOUND;
        case ERROR_PATH_NOT_FOUND: return DOS_PATH_NOT_FOUND;
        default: return DOS_ACCESS_DENIED;
    }
}

// The attributes of the entry, or INVALID_FILE_ATTRIBUTES with the reason in
// GetLastError.
DWORD dos_attributes(const WinName& name) {
    if (!name.ok) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    return ::GetFileAttributesW(name.text);
}

// The copy that stands in for a hard link where the volume keeps none. It
// never overwrites (the copy is created only where no entry has its name),
// it is on the disk before it counts, and a copy that failed is removed, so
// that to names a whole copy or nothing. Its file calls go through the seam
// like the engines'.
int16_t copy_file(const char* from, const char* to, DWORD from_attributes) {
    int in = -1, out = -1;
    int16_t code = dos_copy_bytes(from, to, &in, &out);
    if (out < 0) return code;
    if (code == DOS_OK && seam_sync(out) != 0) code = DOS_ACCESS_DENIED;
    if (seam_close(out) != 0 && code == DOS_OK) code = DOS_ACCESS_DENIED;
    if (in >= 0) seam_close(in);
    WinName copy(to);
    if (code != DOS_OK) {
        ::DeleteFileW(copy.text);
        return code;
    }
    // The copy stands for the same file: it gets its attributes, the
    // read-only one included, once it is whole.
    DWORD kept = from_attributes & DOS_SETTABLE;
    if (kept) ::SetFileAttributesW(copy.text, kept);
    return DOS_OK;
}

bool dos_same_name(const wchar_t* a, const wchar_t* b) {
    for (; *a && *b; ++a, ++b) {
        if (*a == *b) continue;
        if (*a > 0x7F || *b > 0x7F || fold_lower(static_cast<char>(*a)) != fold_lower(static_cast<char>(*b)))
            return false;
    }
    return *a == *b;
}

void copy_name(const char* name, std::size_t length, char* found, std::size_t size) {
    std::size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(found, name, n);
    found[n] = '\0';
}

}  // namespace

int16_t file_exists(const char* name) {
    char found[DOS_PATH_MAX];
    file_dos_name(name, found, sizeof found);
    DWORD attributes = dos_attributes(WinName(found));
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : 1;
}

int16_t file_delete(const char* name) {
    if (seam_take_file(SEAM_DELETE, name)) return DOS_ACCESS_DENIED;
    WinName file(name);
    DWORD attributes = dos_attributes(file);
    if (attributes == INVALID_FILE_ATTRIBUTES) return dos_code(::GetLastError());
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return DOS_ACCESS_DENIED;
    // The name goes at once, as on POSIX systems: a deleted index that
    // another program still holds open must not stay where a new one comes.
    return win_remove(file.text) ? DOS_OK : dos_code(::GetLastError());
}

int16_t file_link(const char* from, const char* to) {
    if (seam_take_file(SEAM_LINK, from, to)) return DOS_ACCESS_DENIED;
    WinName source(from), target(to);
    DWORD attributes = dos_attributes(source);
    if (attributes == INVALID_FILE_ATTRIBUTES) return dos_code(::GetLastError());
    if (!target.ok || dos_attributes(target) != INVALID_FILE_ATTRIBUTES) return DOS_ACCESS_DENIED;
    if (::CreateHardLinkW(target.text, source.text, nullptr)) return DOS_OK;
    DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return DOS_ACCESS_DENIED;
    // Volumes without hard links (FAT, many network shares) get a copy.
    return copy_file(from, to, attributes);
}

int16_t file_replace(const char* from, const char* to) {
    if (seam_take_file(SEAM_RENAME, from, to)) return DOS_ACCESS_DENIED;
    WinName source(from), target(to);
    if (dos_attributes(source) == INVALID_FILE_ATTRIBUTES) return dos_code(::GetLastError());
    if (!target.ok) return DOS_ACCESS_DENIED;
    // Refused (5) while another program holds the target open, or when the
    // target is read-only; the target is then as it was.
    if (::MoveFileExW(source.text, target.text, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return DOS_OK;
    return ::GetLastError() == ERROR_FILE_NOT_FOUND ? DOS_NOT_FOUND : DOS_ACCESS_DENIED;
}

int16_t file_sync(const char* name) {
    // Opened here, not by the seam, since a folder is flushed too; the
    // flush is counted and failed by name, once for every flush asked for.
    // Only a handle that may write can be flushed on Windows.
    WinName file(name);
    DWORD attributes = dos_attributes(file);
    HANDLE h = INVALID_HANDLE_VALUE;
    bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (attributes != INVALID_FILE_ATTRIBUTES)
        h = ::CreateFileW(file.text, GENERIC_WRITE, DOS_SHARE_ALL, nullptr, OPEN_EXISTING,
                          folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        seam_take_file(SEAM_SYNC, name);
        return dos_code(error);
    }
    int16_t code = DOS_OK;
    if (seam_take_file(SEAM_SYNC, name)) {
        bool no_such_flush = folder && (errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP);
        if (!no_such_flush) code = DOS_ACCESS_DENIED;
    } else if (!::FlushFileBuffers(h)) {
        // A volume that cannot flush a folder says the call does not
        // apply; its entries reach the disk as the volume decides.
        DWORD error = ::GetLastError();
        bool no_such_flush = folder && (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
                                        error == ERROR_INVALID_PARAMETER);
        if (!no_such_flush) code = DOS_ACCESS_DENIED;
    }
    ::CloseHandle(h);
    return code;
}

// ---- what a file is and who owns it ---------------------------------------

int16_t file_dos_name(const char* name, char* found, std::size_t size) {
    std::size_t length = std::strlen(name);
    copy_name(name, length, found, size);
    WinName whole(name);
    // Windows itself finds names whatever the case of their letters: what
    // it does not find is missing.
    if (dos_attributes(whole) == INVALID_FILE_ATTRIBUTES) return DOS_NOT_FOUND;
    std::size_t start = dos_folder_length(name);
    const char* base = name + start;
    if (std::strpbrk(base, "*?") != nullptr) return DOS_OK;
    WinName wide_base(base);
    // The entry's own spelling, which the files a pack writes keep: one
    // entry that matches in every letter but their case. An exact one, or
    // several (a case-sensitive folder), leave the name as given.
    WIN32_FIND_DATAW entry;
    HANDLE search = ::FindFirstFileW(whole.text, &entry);
    if (search == INVALID_HANDLE_VALUE) return DOS_OK;
    std::wstring match;
    int matches = 0;
    bool exact = false;
    do {
        if (std::wcscmp(entry.cFileName, wide_base.text) == 0)
            exact = true;
        else if (dos_same_name(entry.cFileName, wide_base.text) && ++matches == 1)
            match = entry.cFileName;
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    if (exact || matches == 0) return DOS_OK;
    if (matches > 1) return DOS_NOT_FOUND;
    char spelled[DOS_PATH_MAX];
    if (!win_narrow(match.c_str(), spelled, sizeof spelled)) return DOS_OK;
    std::string answer(name, start);
    answer += spelled;
    copy_name(answer.c_str(), answer.size(), found, size);
    return DOS_OK;
}

int file_dos_entries(const char* name, DosEntry* entries, int max) {
    std::size_t start = dos_folder_length(name);
    WinName wide_base(name + start);
    // Every entry of the folder is looked at: a folder of a volume that
    // tells case apart (wine's, a case-sensitive one) may hold several.
    std::string pattern(name, start);
    pattern += "*";
    WinName wide_pattern(pattern.c_str());
    if (!wide_base.ok || !wide_pattern.ok) return 0;
    WIN32_FIND_DATAW entry;
    HANDLE search = ::FindFirstFileW(wide_pattern.text, &entry);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    do {
        if (!dos_same_name(entry.cFileName, wide_base.text)) continue;
        DosEntry found;
        if (!win_narrow(entry.cFileName, found.name, DOS_ENTRY_NAME_MAX)) found.name[0] = '\0';
        found.name[DOS_ENTRY_NAME_MAX - 1] = '\0';
        // Links are not followed on Windows: an entry is what it says.
        found.kind = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? DOS_ENTRY_FOLDER : DOS_ENTRY_FILE;
        // Kept in the order of their names: the first max of that order.
        int at = count < max ? count : max;
        while (at > 0 && std::strcmp(found.name, entries[at - 1].name) < 0) {
            if (at < max) entries[at] = entries[at - 1];
            --at;
        }
        if (at < max) entries[at] = found;
        ++count;
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return count;
}

int16_t file_target(const char* name, char* path, std::size_t size, std::size_t* folder_length) {
    // Links are rare on Windows and are not followed: every name is its own
    // target, and a pack replaces a link under the table's name.
    if (dos_attributes(WinName(name)) == INVALID_FILE_ATTRIBUTES) return dos_code(::GetLastError());
    std::size_t length = std::strlen(name);
    if (length + 1 > size) return DOS_ACCESS_DENIED;
    std::memcpy(path, name, length + 1);
    *folder_length = 0;
    return DOS_OK;
}

int16_t file_replaceable(const char* name) {
    // Nothing is mounted over a file's name on Windows: a rename in its
    // folder replaces any file there.
    if (dos_attributes(WinName(name)) == INVALID_FILE_ATTRIBUTES) return dos_code(::GetLastError());
    return DOS_OK;
}

namespace {

// The FileId of an open handle; false when the system does not tell it.
bool handle_id(HANDLE h, FileId* id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) return false;
    id->device = info.dwVolumeSerialNumber;
    id->inode = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
}

bool hex_digit(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f');
}

}  // namespace

int16_t file_id(const char* name, bool, FileId* id) {
    WinName file(name);
    if (dos_attributes(file) == INVALID_FILE_ATTRIBUTES) return dos_code(::GetLastError());
    HANDLE h = ::CreateFileW(file.text, FILE_READ_ATTRIBUTES, DOS_SHARE_ALL, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return dos_code(::GetLastError());
    bool known = handle_id(h, id);
    ::CloseHandle(h);
    return known ? DOS_OK : DOS_ACCESS_DENIED;
}

int16_t file_peek(const char* name, void* bytes, std::size_t n, std::size_t* got, uint64_t* size) {
    *got = 0;
    WinName file(name);
    if (dos_attributes(file) == INVALID_FILE_ATTRIBUTES) return dos_code(::GetLastError());
    HANDLE h = ::CreateFileW(file.text, GENERIC_READ, DOS_SHARE_ALL, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return dos_code(::GetLastError());
    LARGE_INTEGER length;
    int16_t code =
        ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileSizeEx(h, &length) ? DOS_OK : DOS_ACCESS_DENIED;
    if (code == DOS_OK) *size = static_cast<uint64_t>(length.QuadPart);
    while (code == DOS_OK && *got < n) {
        DWORD want = n - *got < 0x10000 ? static_cast<DWORD>(n - *got) : 0x10000;
        DWORD read = 0;
        if (!::ReadFile(h, static_cast<char*>(bytes) + *got, want, &read, nullptr)) code = DOS_ACCESS_DENIED;
        if (read == 0) break;
        *got += read;
    }
    ::CloseHandle(h);
    return code;
}

int16_t file_in_use(const char* name) {
    WinName file(name);
    if (dos_attributes(file) == INVALID_FILE_ATTRIBUTES) return dos_code(::GetLastError());
    // An open for deletion that shares nothing is refused while any other
    // handle of the file is open, whatever that handle shares; that is
    // when a replace or a delete of the file is refused too.
    HANDLE h =
        ::CreateFileW(file.text, DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return DOS_OK;
    }
    // Other refusals (a read-only file, no permission) are met, and
    // reported, where the file is replaced.
    return ::GetLastError() == ERROR_SHARING_VIOLATION ? DOS_SHARING_VIOLATION : DOS_OK;
}

void file_clear_aside(const char* name) {
    std::size_t start = dos_folder_length(name);
    std::string pattern = std::string(name) + ".~*";
    WinName wide_pattern(pattern.c_str()), wide_base(name + start),
        wide_folder(std::string(name, start).c_str());
    if (!wide_pattern.ok || !wide_base.ok || !wide_folder.ok) return;
    std::size_t base_length = std::wcslen(wide_base.text);
    WIN32_FIND_DATAW entry;
    HANDLE search = ::FindFirstFileW(wide_pattern.text, &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        // NAME.~ and the eight hex digits of a process id, no more: what
        // win_remove makes, and nothing of anyone else's.
        const wchar_t* found = entry.cFileName;
        if (std::wcslen(found) != base_length + 10 || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        std::wstring head(found, base_length);
        if (!dos_same_name(head.c_str(), wide_base.text) || found[base_length] != L'.' ||
            found[base_length + 1] != L'~')
            continue;
        bool digits = true;
        for (std::size_t k = base_length + 2; k < base_length + 10; ++k)
            digits = digits && hex_digit(found[k]);
        if (!digits) continue;
        // Opened without sharing only when nothing else holds it; it goes
        // with this handle.
        std::wstring path = std::wstring(wide_folder.text) + found;
        HANDLE h = ::CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
}

int16_t file_owner(const char* name, FileOwner* owner) {
    // Windows keeps no Unix owner or group; the read-only attribute is the
    // write bits of the mode.
    DWORD attributes = dos_attributes(WinName(name));
    if (attributes == INVALID_FILE_ATTRIBUTES) return dos_code(::GetLastError());
    owner->user = 0;
    owner->group = 0;
    owner->mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    return DOS_OK;
}

int16_t file_give_owner(const char* name, const FileOwner* owner) {
    // The owner stays the creator's (a file takes its folder's permissions
    // on Windows); the owner's write bit gives or takes the read-only
    // attribute.
    WinName file(name);
    DWORD attributes = dos_attributes(file);
    if (attributes == INVALID_FILE_ATTRIBUTES) return DOS_ACCESS_DENIED;
    DWORD now = attributes & DOS_SETTABLE;
    DWORD wanted = (owner->mode & 0200) ? now & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)
                                        : now | FILE_ATTRIBUTE_READONLY;
    if (wanted == now) return DOS_OK;
    return ::SetFileAttributesW(file.text, wanted ? wanted : FILE_ATTRIBUTE_NORMAL) ? DOS_OK
                                                                                    : DOS_ACCESS_DENIED;
}

// ---- the run's surroundings -------------------------------------------------

int16_t process_prepare() {
    const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int fd = 0; fd <= 2; ++fd) {
        // The C library numbers only the standard handles it found valid at
        // start; a missing one would be the next file's number.
        // A handle of no known type is none either (a stream closed before
        // the start, which the system still numbers).
        intptr_t os = ::_get_osfhandle(fd);
        bool missing = os == -1 || os == -2;
        if (!missing) {
            ::SetLastError(NO_ERROR);
            missing = ::GetFileType(reinterpret_cast<HANDLE>(os)) == FILE_TYPE_UNKNOWN &&
                      ::GetLastError() != NO_ERROR;
        }
        if (missing) {
            HANDLE none =
                ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
            if (none == INVALID_HANDLE_VALUE) return DOS_ACCESS_DENIED;
            int opened = ::_open_osfhandle(reinterpret_cast<intptr_t>(none), _O_BINARY);
            if (opened < 0) {
                ::CloseHandle(none);
                return DOS_ACCESS_DENIED;
            }
            if (opened != fd) {
                if (::_dup2(opened, fd) != 0) {
                    ::_close(opened);
                    return DOS_ACCESS_DENIED;
                }
                ::_close(opened);
            }
            ::SetStdHandle(which[fd], reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
        }
        // Bytes pass as written: no "\n" becomes "\r\n", no "\r" is lost,
        // no ^Z ends the input.
        ::_setmode(fd, _O_BINARY);
    }
    return DOS_OK;
}

namespace {

// The words process_arguments made, and where each lies in the wide
// command line; null and empty before it ran.
char** process_words = nullptr;
std::vector<DosWord>* process_spans = nullptr;

}  // namespace

void process_arguments(int* argc, char*** argv) {
    const wchar_t* line = ::GetCommandLineW();
    if (line == nullptr) return;
    std::vector<DosWord>* words = new std::vector<DosWord>(dos_split_command_line(line));
    // Words the runtime counted otherwise would not be the words it gave:
    // its own are kept then.
    if (static_cast<int>(words->size()) != *argc) {
        delete words;
        return;
    }
    char** oem = new char*[words->size() + 1];
    for (std::size_t i = 0; i < words->size(); ++i) {
        const std::wstring& text = (*words)[i].text;
        int length = static_cast<int>(text.size());
        int n = length == 0 ? 0
                            : ::WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, text.data(), length,
                                                    nullptr, 0, nullptr, nullptr);
        oem[i] = new char[static_cast<std::size_t>(n) + 1];
        if (n > 0)
            ::WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, text.data(), length, oem[i], n, nullptr,
                                  nullptr);
        oem[i][n] = '\0';
    }
    oem[words->size()] = nullptr;
    process_words = oem;
    process_spans = words;
    *argv = oem;
}

void process_hide_argument(char** argv, int index) {
    if (index < 0 || argv[index] == nullptr) return;
    std::memset(argv[index], 0, std::strlen(argv[index]));
    if (argv != process_words || process_spans == nullptr ||
        static_cast<std::size_t>(index) >= process_spans->size())
        return;
    // Other programs read the command line from the process's own copy,
    // the one GetCommandLineW answers; the runtime's narrow words go too.
    const DosWord& word = (*process_spans)[static_cast<std::size_t>(index)];
    wchar_t* line = ::GetCommandLineW();
    for (std::size_t i = word.begin; line != nullptr && i < word.end; ++i) line[i] = L' ';
    if (index < __argc && __argv != nullptr && __argv[index] != nullptr)
        std::memset(__argv[index], 0, std::strlen(__argv[index]));
}

namespace {

// Holds back the end that closing the console window brings, so that the
// run finishes its files within the time Windows gives a closing console;
// an interrupt still ends the run as before.
BOOL WINAPI process_on_close(DWORD event) {
    if (event != CTRL_CLOSE_EVENT) return FALSE;
    ::Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void process_keep_on_hangup() { ::SetConsoleCtrlHandler(process_on_close, TRUE); }

namespace {

// The lock file of a menu folder. It stays in the folder, empty; the lock is
// the byte-range lock on its first byte, which goes with its handle however
// the process ends, and which a file server enforces for every client.
constexpr const char* FOLDER_LOCK_FILE = "VANTREL.LCK";

// The lock files whose locks this process holds, by slot;
// INVALID_HANDLE_VALUE where none.
HANDLE folder_lock_handles[DOS_LOCK_FOLDERS] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE,
                                                INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};

// Opens the lock file of the folder, made when it is missing; a folder
// this user may not write is locked through a lock file that is already
// there. INVALID_HANDLE_VALUE, with the reason in *why, when neither can be had.
HANDLE folder_lock_file_open(const char* folder, const char** why) {
    std::string name = folder;
    if (name == ".") name.clear();
    if (!name.empty() && !dos_path_separator(name.back())) name += '\\';
    name += FOLDER_LOCK_FILE;
    WinName file(name.c_str());
    *why = "its lock file VANTREL.LCK can be neither opened nor made";
    if (!file.ok) return INVALID_HANDLE_VALUE;
    HANDLE h = ::CreateFileW(file.text, GENERIC_READ | GENERIC_WRITE, DOS_SHARE_ALL, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        h = ::CreateFileW(file.text, GENERIC_READ, DOS_SHARE_ALL, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        DWORD attributes = ::GetFileAttributesW(file.text);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            *why = "VANTREL.LCK in it is a folder, not its lock file";
        else if (error == ERROR_SHARING_VIOLATION)
            *why = "another program holds its lock file VANTREL.LCK without sharing it";
        return INVALID_HANDLE_VALUE;
    }
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        *why = "VANTREL.LCK in it is no file";
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

}  // namespace

int16_t folder_lock_os_open(std::size_t slot, const char* folder, FileId* id, const char** why) {
    HANDLE h = folder_lock_file_open(folder, why);
    if (h == INVALID_HANDLE_VALUE) return DOS_ACCESS_DENIED;
    if (!handle_id(h, id)) {
        ::CloseHandle(h);
        *why = "its lock file VANTREL.LCK cannot be examined";
        return DOS_ACCESS_DENIED;
    }
    folder_lock_handles[slot] = h;
    return DOS_OK;
}

int16_t folder_lock_os_take(std::size_t slot, bool exclusive) {
    OVERLAPPED at{};
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (::LockFileEx(folder_lock_handles[slot], flags, 0, 1, 0, &at)) return DOS_OK;
    DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION) return DOS_LOCK_VIOLATION;
    // A volume that keeps no locks answers that the call does not apply.
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ? DOS_NO_LOCKS : DOS_ACCESS_DENIED;
}

void folder_lock_os_close(std::size_t slot) {
    if (folder_lock_handles[slot] != INVALID_HANDLE_VALUE) ::CloseHandle(folder_lock_handles[slot]);
    folder_lock_handles[slot] = INVALID_HANDLE_VALUE;
}

namespace {

// The console input mode to give back, and whether it is owed.
HANDLE console_input = INVALID_HANDLE_VALUE;
DWORD console_saved = 0;
volatile LONG console_hidden = 0;

// An interrupt or a closing console gives the echo back, then does what it
// did before.
BOOL WINAPI console_on_break(DWORD) {
    if (console_hidden) ::SetConsoleMode(console_input, console_saved);
    console_hidden = 0;
    return FALSE;
}

}  // namespace

int16_t console_hide_input() {
    // A console is what answers GetConsoleMode: a redirected input (a file,
    // a pipe, the null device) is none, whatever the C library thinks.
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (console_hidden || in == INVALID_HANDLE_VALUE || in == nullptr || !::GetConsoleMode(in, &mode))
        return 0;
    console_input = in;
    console_saved = mode;
    ::SetConsoleCtrlHandler(console_on_break, TRUE);
    console_hidden = 1;
    ::SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    return 1;
}

void console_show_input() {
    if (!console_hidden) return;
    ::SetConsoleMode(console_input, console_saved);
    console_hidden = 0;
    ::SetConsoleCtrlHandler(console_on_break, FALSE);
}

int dos_enter_folder(const char* folder) { return ::_chdir(folder); }

void dos_binary_streams() {
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

long console_write(const char* text, std::size_t n) {
    // One write of the C library takes at most an unsigned count; a pipe
    // whose reader is gone fails it, as Windows has no SIGPIPE.
    std::size_t chunk = n < 0x10000 ? n : 0x10000;
    return ::_write(1, text, static_cast<unsigned>(chunk));
}

}  // namespace vantrel
