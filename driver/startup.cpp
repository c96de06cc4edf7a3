// Start-up: mode, command word, sign-on, menu file names, opening the menu
// table and index, and the hand-over to exactly one command flow.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/build_constants.h"
#include "driver/console.h"
#include "driver/driver.h"
#include "driver/users.h"
#include "dos/dos.h"

namespace vantrel {

int16_t users_mode = 0;
int16_t name_arg = 2;
std::string user_name;
std::string user_password;
int16_t user_index = 0;
char table_name[16] = "MENU00.DBF";
char index_name[16] = "MENU00.NDX";
DbfHandle* menu_table = nullptr;
NdxHandle* menu_index = nullptr;
int arg_count = 0;
char** arg_words = nullptr;

void (*driver_exit_hook)(int status) = nullptr;

void driver_reset() {
    users_mode = 0;
    name_arg = 2;
    user_name.clear();
    user_password.clear();
    user_index = 0;
    std::strcpy(table_name, "MENU00.DBF");
    std::strcpy(index_name, "MENU00.NDX");
    menu_table = nullptr;
    menu_index = nullptr;
    arg_count = 0;
    arg_words = nullptr;
    users_forget();
    con_reset();
}

void driver_exit(int status) {
    if (status == DRIVER_EXIT_DONE && con_lost()) status = DRIVER_EXIT_CONSOLE;
    if (driver_exit_hook) driver_exit_hook(status);
    std::exit(status);
}

void show_usage(int status) {
    if (users_mode) {
        con_print("\r\nUsage: \r\n\tvantrel -l <user name> <password> \t\tlist submenus");
        con_print("\r\n\tvantrel -d <user name> <password> <submenu> \tdelete a submenu");
        con_print("\r\n\tvantrel -r <user name> <password> \t\treindex menu file\n");
    } else {
        con_print("\r\nUsage: \r\n\tvantrel -l \t\tlist submenus");
        con_print("\r\n\tvantrel -d <submenu> \tdelete a submenu");
        con_print("\r\n\tvantrel -r  \t\treindex menu file\n");
    }
    driver_exit(status);
}

void report_open_failure(const char* name, const char* why) {
    std::string text = "\r\nCan't open menu file ";
    text += name;
    text += ". It must be in default directory!";
    if (why) {
        text += "\r\n";
        text += why;
    }
    con_print(text);
    driver_exit(DRIVER_EXIT_UNREADABLE);
}

void prompt_sign_on() {
    con_print("\nPlease enter user-name: ");
    read_answer(user_name);
    con_print("\nPlease enter password: ");
    read_answer(user_password, true);
}

namespace {

// The entries under the users file's name that a refusal names; more are
// counted.
constexpr int USERS_ENTRIES_NAMED = 8;

// Users mode needs the one users file: every entry under its name, in
// letters of any case, counts, and unless there is exactly one, a file
// (links followed), the run ends with the entries it found, so that a
// stray entry can neither switch the sign-on off nor be chosen in place of
// the users file.
void check_users_entries(const DosEntry* found, int count) {
    if (count == 1 && found[0].kind == DOS_ENTRY_FILE) return;
    con_print("\r\nCan't read users file menu.usr\r\nFound ");
    if (count > 1) {
        con_print(std::to_string(count));
        con_print(" entries of that name in either letter case: ");
        int named = count < USERS_ENTRIES_NAMED ? count : USERS_ENTRIES_NAMED;
        for (int i = 0; i < named; ++i) {
            if (i > 0) con_print(", ");
            con_print(found[i].name);
        }
        if (count > named) {
            con_print(" and ");
            con_print(std::to_string(count - named));
            con_print(" more");
        }
        con_print(".");
    } else {
        con_print(found[0].name);
        if (found[0].kind == DOS_ENTRY_FOLDER)
            con_print(", a folder.");
        else if (found[0].kind == DOS_ENTRY_BROKEN_LINK)
            con_print(", a symbolic link that leads to no file.");
        else
            con_print(", which is not a regular file.");
    }
    driver_exit(DRIVER_EXIT_UNREADABLE);
}

// Gathers name and password by the argument count, then signs on against
// the users file found at start-up; ends the run when that is not one file,
// when nobody matches or the users file cannot be read. A password given on
// the command line is wiped from the command line as soon as it is taken.
void sign_on(const DosEntry* found, int count) {
    check_users_entries(found, count);
    if (arg_count == 2) {
        prompt_sign_on();
    } else if (arg_count == 3) {
        user_name = arg_words[2];
        con_print("Please enter password: ");
        read_answer(user_password, true);
    } else if (arg_count == 4 || arg_count == 5) {
        user_name = arg_words[2];
        user_password = arg_words[3];
    }
    // Six words or more: both stay empty. The word in the password's place
    // goes from the command line all the same.
    if (arg_count >= 4) process_hide_argument(arg_words, 3);
    int user = -2;
    if (users_read_header(found[0].name) == 0) {
        pad_right(user_name, USERS_NAME_LENGTH);
        pad_right(user_password, USERS_PASSWORD_LENGTH);
        user = users_find(user_name, &user_password, -1);
    }
    if (user == -2) {
        con_print("\r\nCan't read users file menu.usr");
        driver_exit(DRIVER_EXIT_UNREADABLE);
    }
    if (user < 0) {
        con_print("\r\nInvalid user name and password");
        driver_exit(DRIVER_EXIT_SIGN_ON);
    }
    user_index = static_cast<int16_t>(user);
}

// The line under an open failure of the menu file name (found on the disk
// as found): why it could not be opened, by the engine's code and, for a
// file the system would not open, the system's reason err. An index can
// always be built anew by a pack, which the line then says, unless another
// program holds it.
std::string open_problem(const char* name, const char* found, bool index, bool write, int16_t code, int err) {
    const char* kind = index ? "not an index" : "not a table";
    const char* why = "the system cannot open it";
    bool held = false;
    switch (code) {
        case DBF_ERR_OPEN:
        case NDX_ERR_OPEN_FILE:
            if (err == ENOENT || err == ENOTDIR) {
                DosEntry entries[2];
                why = file_dos_entries(found, entries, 2) > 1
                          ? "several entries have that name in either letter case"
                          : "no such file";
            } else if (err == EACCES || err == EPERM || err == EROFS) {
                why = write ? "no permission to change it" : "no permission to read it";
            } else if (err == EBUSY || err == ETXTBSY) {
                why = "another program holds it";
                held = true;
            } else if (err == EISDIR || err == EINVAL) {
                why = kind;  // a folder, a FIFO, a device
            }
            break;
        case DBF_ERR_HEADER_SHORT:
        case DBF_ERR_VERSION:
        case NDX_ERR_OPEN_SHORT: why = kind; break;
        case DBF_ERR_RECORD_LENGTH:
        case DBF_ERR_RECORD_LONG:
        case NDX_ERR_KEY_TYPE:
        case NDX_ERR_HEADER: why = "damaged"; break;
        default: break;
    }
    std::string line = name;
    line += ": ";
    line += why;
    line += ".";
    if (index && !held) line += "  Run vantrel -r to rebuild the index.";
    return line;
}

// Runs exclude each other on every folder whose files they may change: the
// menu folder, and the folder a linked menu table leads to, where a pack
// makes its packed table and a delete marks records. A list shares the
// folders with other lists, a delete or a pack has them alone. The locks
// come before any menu file is opened and are held to the end of the run.
// A run that may change files and cannot have every lock ends here,
// having changed nothing; a list goes on unlocked where a folder cannot be
// locked, unless another run holds it.
void lock_menu_folders(bool exclusive) {
    char table_file[DOS_PATH_MAX];
    file_dos_name(table_name, table_file, sizeof table_file);
    FolderLockFailure failure{};
    int16_t locked = folder_lock_for(table_file, exclusive, &failure);
    if (locked == DOS_OK || locked == DOS_NO_LOCKS || (!exclusive && locked != DOS_LOCK_VIOLATION)) return;
    std::string where = failure.folder == 0 ? std::string("menu folder")
                                            : std::string("folder that ") + table_name + " leads to";
    if (locked == DOS_LOCK_VIOLATION) {
        con_print("\r\nThe " + where + " is in use by another vantrel run; nothing was changed.");
        con_print("\r\nTry again when it has finished.\r\n");
    } else {
        con_print("\r\nCan't lock the " + where + ": " +
                  (failure.why ? failure.why : "the lock cannot be had") + ".");
        con_print("\r\nNothing was changed: a delete or a pack runs only with the folder locked.\r\n");
    }
    driver_exit(DRIVER_EXIT_IN_USE);
}

}  // namespace

int vantrel_main(int argc, char** argv) {
    arg_count = argc;
    arg_words = argv;
    // Before any file is opened: no menu file may become a standard stream.
    if (process_prepare() != DOS_OK) driver_exit(DRIVER_EXIT_CONSOLE);

    // Any entry under the users file's name, in letters of any case,
    // switches users mode on; the sign-on then checks that it is one file.
    DosEntry users_found[USERS_ENTRIES_NAMED];
    int users_count = file_dos_entries(USERS_FILE, users_found, USERS_ENTRIES_NAMED);
    if (users_count > 0) {
        users_mode = 1;
        name_arg = 4;
    } else {
        users_mode = 0;
        name_arg = 2;
    }

    if (argc < 2) show_usage();
    std::string command = argv[1];
    bool list = text_equal_fold(command, "-L");
    bool remove = !list && text_equal_fold(command, "-D");
    bool pack = !list && !remove && text_equal_fold(command, "-R");
    if (!list && !remove && !pack && text_equal_fold(command, "--version")) {
        con_print("vantrel " VANTREL_RELEASE "\r\n");
        driver_exit(DRIVER_EXIT_DONE);
    }
    if (!list && !remove && !pack) {
        // Asking for the usage is a choice; a mistyped command word is not,
        // and a batch job must hear of it.
        bool asked = text_equal_fold(command, "-h") || text_equal_fold(command, "--help") ||
                     command == "-?" || command == "/?";
        show_usage(asked ? DRIVER_EXIT_DONE : DRIVER_EXIT_USAGE);
    }

    if (users_mode)
        sign_on(users_found, users_count);
    else
        user_index = 0;

    if (menu_file_names(user_index, table_name, sizeof table_name, index_name, sizeof index_name) != 0) {
        con_print("\r\nNo menu file name for user number ");
        con_print(std::to_string(user_index));
        con_print(".");
        driver_exit(DRIVER_EXIT_UNREADABLE);
    }

    lock_menu_folders(!list);
    // A run that may change files finishes them even when its console hangs up.
    if (!list) process_keep_on_hangup();

    // The files are found as DOS finds them, whatever the case of their
    // names' letters; messages name them as the program spells them.
    char table_file[DOS_PATH_MAX], index_file[DOS_PATH_MAX];
    file_dos_name(table_name, table_file, sizeof table_file);
    file_dos_name(index_name, index_file, sizeof index_file);
    // A listing changes nothing and opens both files for reading only, so
    // that it runs where it may only read them.
    int16_t status = list ? dbf_open_read(table_file, &menu_table) : dbf_open(table_file, &menu_table);
    if (status != DBC_OK) {
        int err = errno;
        report_open_failure(table_name,
                            open_problem(table_name, table_file, false, !list, _dbcerr, err).c_str());
    }
    // The pack checks the table itself, where it refuses with a status of its own.
    if (!pack) check_menu_table();
    // A delete only marks records in the table: like a listing, it reads
    // the index and never writes it.
    status = pack ? ndx_open(index_file, &menu_index) : ndx_open_read(index_file, &menu_index);
    if (status != DBC_OK) {
        int err = errno;
        // The pack command rebuilds the index anyway, so a missing or
        // unreadable one does not stop it; it finishes an interrupted run.
        if (!pack)
            report_open_failure(index_name,
                                open_problem(index_name, index_file, true, false, _dbcerr, err).c_str());
        menu_index = nullptr;
    }

    if (list) list_submenus();
    if (remove) delete_submenu();
    pack_and_reindex();
}

}  // namespace vantrel
