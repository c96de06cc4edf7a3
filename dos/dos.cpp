// The DOS services that are the same on every platform; the rest are the
// platform's (dos_posix.cpp, dos_win.cpp).
#include "dos/dos.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "common/seam.h"
#include "dos/dos_int.h"

namespace vantrel {

// The year wraps at 256: 1999 gives 99, 2000 gives 100 and 2156 gives 0.
void date_bytes(int full_year, int month_1_12, int day_1_31, uint8_t* month, uint8_t* day, uint8_t* year) {
    *month = static_cast<uint8_t>(month_1_12);
    *day = static_cast<uint8_t>(day_1_31);
    *year = static_cast<uint8_t>((full_year - 1900) & 0xFF);
}

void get_today(uint8_t* month, uint8_t* day, uint8_t* year) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    ::localtime_s(&local, &now);
#else
    ::localtime_r(&now, &local);
#endif
    // tm_year counts from 1900 and tm_mon from 0, while date_bytes takes calendar values.
    date_bytes(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, month, day, year);
}

// ---- names of files and folders ---------------------------------------

std::size_t dos_folder_length(const char* path) {
    std::size_t length = std::strlen(path);
    while (length > 0 && !dos_path_separator(path[length - 1])) --length;
    return length;
}

void dos_path_split(const std::string& path, std::string* folder, std::string* base) {
    std::size_t length = dos_folder_length(path.c_str());
    *folder = path.substr(0, length);
    *base = path.substr(length);
}

// A separator stays where dropping it would name another folder: the
// root's own ("/", "C:\\") and a drive's colon ("C:").
std::string dos_path_folder(const std::string& path) {
    std::size_t length = dos_folder_length(path.c_str());
    if (length == 0) return ".";
    bool root = length == 1 || path[length - 1] == ':' || path[length - 2] == ':';
    return path.substr(0, root ? length : length - 1);
}

int16_t dos_error(int err) {
    switch (err) {
        case ENOENT: return DOS_NOT_FOUND;
        case ENOTDIR: return DOS_PATH_NOT_FOUND;
        default: return DOS_ACCESS_DENIED;
    }
}

// On success and after a failed transfer both handles stay open for the caller to close, and a
// partial copy stays under to. If from cannot be opened, *out is not written.
int16_t dos_copy_bytes(const char* from, const char* to, int* in, int* out) {
    *in = seam_open_read(from);
    if (*in < 0) return dos_error(errno);
    *out = seam_create_new(to);
    if (*out < 0) {
        // Saved because seam_close may change errno.
        int err = errno;
        seam_close(*in);
        *in = -1;
        return err == EEXIST ? DOS_ACCESS_DENIED : dos_error(err);
    }
    char buf[8192];
    for (;;) {
        // A file of 10000 bytes takes reads of 8192, 1808 and 0; the 0 ends the copy.
        long r = seam_read(*in, buf, sizeof buf);
        if (r < 0) return DOS_ACCESS_DENIED;
        if (r == 0) return DOS_OK;
        // A short write counts as a failure and is not resumed.
        if (seam_write(*out, buf, r) != r) return DOS_ACCESS_DENIED;
    }
}

namespace {

// The order in which folder_lock takes its locks: ids holds the FileIds of
// the folders kept so far, ascending, each file once, and from the index
// in folders of each. Puts id, the FileId of folders[folder], in its
// place; false, changing nothing, when its file is kept already.
bool folder_lock_keep(const FileId& id, std::size_t folder, FileId* ids, std::size_t* from,
                      std::size_t* kept) {
    std::size_t at = 0;
    while (at < *kept &&
           (ids[at].device < id.device || (ids[at].device == id.device && ids[at].inode < id.inode)))
        ++at;
    if (at < *kept && ids[at].device == id.device && ids[at].inode == id.inode) return false;
    for (std::size_t k = *kept; k > at; --k) {
        ids[k] = ids[k - 1];
        from[k] = from[k - 1];
    }
    ids[at] = id;
    from[at] = folder;
    ++*kept;
    return true;
}

// Ends folder_lock with nothing held: what was opened so far is closed.
int16_t folder_lock_refused(int16_t code, std::size_t folder, const char* why, FolderLockFailure* failure) {
    folder_unlock();
    failure->folder = folder;
    failure->why = why;
    return code;
}

}  // namespace

// Each folder is opened into the slot of its index in folders; one whose
// file is kept already is closed again at once.
int16_t folder_lock(const char* const* folders, std::size_t count, bool exclusive,
                    FolderLockFailure* failure) {
    folder_unlock();
    if (count > DOS_LOCK_FOLDERS) count = DOS_LOCK_FOLDERS;
    FileId ids[DOS_LOCK_FOLDERS];
    std::size_t from[DOS_LOCK_FOLDERS];  // the index in folders of each folder kept
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        FileId id{};
        const char* why = nullptr;
        if (folder_lock_os_open(i, folders[i], &id, &why) != DOS_OK)
            return folder_lock_refused(DOS_ACCESS_DENIED, i, why, failure);
        if (!folder_lock_keep(id, i, ids, from, &kept)) folder_lock_os_close(i);
    }
    int16_t answer = DOS_OK;
    for (std::size_t k = 0; k < kept; ++k) {
        int16_t taken = folder_lock_os_take(from[k], exclusive);
        if (taken == DOS_LOCK_VIOLATION)
            return folder_lock_refused(DOS_LOCK_VIOLATION, from[k], nullptr, failure);
        if (taken == DOS_NO_LOCKS) {
            // Nothing is held there; the folder's file system keeps no locks.
            folder_lock_os_close(from[k]);
            answer = DOS_NO_LOCKS;
        } else if (taken != DOS_OK) {
            return folder_lock_refused(DOS_ACCESS_DENIED, from[k], "the system refused the lock", failure);
        }
    }
    return answer;
}

void folder_unlock() {
    for (std::size_t slot = 0; slot < DOS_LOCK_FOLDERS; ++slot) folder_lock_os_close(slot);
}

std::size_t file_change_folders(const char* file, std::string folders[2]) {
    folders[0] = dos_path_folder(file);
    char target[DOS_PATH_MAX];
    std::size_t folder_length = 0;
    if (file_target(file, target, sizeof target, &folder_length) != DOS_OK || folder_length == 0) return 1;
    folders[1].assign(target, folder_length);
    return 2;
}

int16_t folder_lock_for(const char* file, bool exclusive, FolderLockFailure* failure) {
    std::string found[2];
    std::size_t count = file_change_folders(file, found);
    const char* folders[] = {found[0].c_str(), found[1].c_str()};
    return folder_lock(folders, count, exclusive, failure);
}

namespace {

bool dos_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

std::vector<DosWord> dos_split_command_line(const wchar_t* line) {
    std::vector<DosWord> words;
    std::size_t i = 0;
    // Word 0: quotes group, nothing escapes.
    {
        DosWord program{i, i, {}};
        bool quoted = false;
        for (; line[i] != L'\0' && (quoted || !dos_blank(line[i])); ++i) {
            if (line[i] == L'"')
                quoted = !quoted;
            else
                program.text += line[i];
        }
        program.end = i;
        words.push_back(program);
    }
    for (;;) {
        while (dos_blank(line[i])) ++i;
        if (line[i] == L'\0') return words;
        DosWord word{i, i, {}};
        bool quoted = false;
        while (line[i] != L'\0' && (quoted || !dos_blank(line[i]))) {
            std::size_t backslashes = 0;
            while (line[i] == L'\\') {
                ++backslashes;
                ++i;
            }
            if (line[i] != L'"') {
                word.text.append(backslashes, L'\\');
                if (backslashes == 0) word.text += line[i++];
                continue;
            }
            word.text.append(backslashes / 2, L'\\');
            if (backslashes % 2 == 1) {
                word.text += L'"';
            } else if (quoted && line[i + 1] == L'"') {
                word.text += L'"';
                ++i;
            } else {
                quoted = !quoted;
            }
            ++i;
        }
        word.end = i;
        words.push_back(word);
    }
}

}  // namespace vantrel
