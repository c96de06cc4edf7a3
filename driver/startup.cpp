// Start-up: mode, command word, sign-on, menu file names, opening the menu
// table and index, and the hand-over to exactly one command flow.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

void report_open_failure(const char* name) {
    std::string text = "\r\nCan't open menu file ";
    text += name;
    text += ". It must be in default directory!";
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

// Gathers name and password by the argument count, then signs on; ends the
// run when nobody matches or the users file cannot be read.
void sign_on() {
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
    // Six words or more: both stay empty.
    int found = -2;
    if (users_read_header() == 0) {
        pad_right(user_name, USERS_NAME_LENGTH);
        pad_right(user_password, USERS_PASSWORD_LENGTH);
        found = users_find(user_name, &user_password, -1);
    }
    if (found == -2) {
        con_print("\r\nCan't read users file menu.usr");
        driver_exit(DRIVER_EXIT_UNREADABLE);
    }
    if (found < 0) {
        con_print("\r\nInvalid user name and password");
        driver_exit(DRIVER_EXIT_SIGN_ON);
    }
    user_index = static_cast<int16_t>(found);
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
    char table_file[DOS_PATH_MAX], target[DOS_PATH_MAX];
    std::size_t folder_length = 0;
    file_dos_name(table_name, table_file, sizeof table_file);
    std::string table_folder;
    if (file_target(table_file, target, sizeof target, &folder_length) == DOS_OK && folder_length > 0)
        table_folder.assign(target, folder_length);
    const char* folders[] = {".", table_folder.c_str()};
    FolderLockFailure failure{};
    int16_t locked = folder_lock(folders, table_folder.empty() ? 1 : 2, exclusive, &failure);
    if (locked == DOS_OK || locked == DOS_NO_LOCKS || (!exclusive && locked != DOS_LOCK_VIOLATION)) return;
    std::string where = failure.folder == 0 ? std::string("menu folder")
                                            : std::string("folder that ") + table_name + " leads to";
    if (locked == DOS_LOCK_VIOLATION) {
        con_print("\r\nThe " + where + " is in use by another vantrel run; nothing was changed.");
        con_print("\r\nTry again when it has finished.\r\n");
    } else {
        con_print("\r\nCan't lock the " + where + ": " + (failure.why ? failure.why : "the lock cannot be had") +
                  ".");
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

    if (file_exists(USERS_FILE) == 1) {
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
    if (!list && !remove && !pack) {
        // Asking for the usage is a choice; a mistyped command word is not,
        // and a batch job must hear of it.
        bool asked = text_equal_fold(command, "-h") || text_equal_fold(command, "--help") ||
                     command == "-?" || command == "/?";
        show_usage(asked ? DRIVER_EXIT_DONE : DRIVER_EXIT_USAGE);
    }

    if (users_mode)
        sign_on();
    else
        user_index = 0;

    if (menu_file_names(user_index, table_name, index_name) != 0) {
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
    if (dbf_open(table_file, &menu_table) != DBC_OK) report_open_failure(table_name);
    // The pack checks the table itself, where it refuses with a status of its own.
    if (!pack) check_menu_table();
    if (ndx_open(index_file, &menu_index) != DBC_OK) {
        // The pack command rebuilds the index anyway, so a missing or
        // unreadable one does not stop it; it finishes an interrupted run.
        if (!pack) report_open_failure(index_name);
        menu_index = nullptr;
    }

    if (list) list_submenus();
    if (remove) delete_submenu();
    pack_and_reindex();
}

}  // namespace vantrel
