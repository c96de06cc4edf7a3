// Start-up: mode, command word, sign-on, menu file names, opening the menu
// table and index, and the hand-over to exactly one command flow, whose
// status ends the run. The command table says, for each command word, what
// of this the start-up does.
#include <cerrno>
#include <cstdio>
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
char table_name[16] = {};
char index_name[16] = {};
DbfHandle* menu_table = nullptr;
NdxHandle* menu_index = nullptr;
int arg_count = 0;
char** arg_words = nullptr;

namespace {

int show_version(const std::string&) {
    con_print("vantrel " VANTREL_RELEASE "\r\n");
    return DRIVER_EXIT_DONE;
}

// Asking for the usage is a choice, and ends with 0.
int show_help(const std::string&) { return show_usage(DRIVER_EXIT_DONE); }

// One command word: what the start-up does before the flow (CommandTrait)
// and the command's lines in the usage text, null for a word the usage
// does not show.
struct DriverCommand {
    const char* word;          // matched with the letters A to Z folded
    CommandFlow flow;          // runs the command and answers the exit status
    unsigned traits;           // CommandTrait bits
    const char* usage;         // its usage line without a users file
    const char* usage_signed;  // its usage line in users mode
};

// The commands, in the order of the usage text. A new command is a row
// here, with its flow (declared in driver.h) and its usage lines.
const DriverCommand driver_commands[] = {
    {"-L", list_submenus, OPENS_MENU | CHECKS_TABLE,  //
     "\tvantrel -l \t\tlist submenus", "\tvantrel -l <user name> <password> \t\tlist submenus"},
    {"-D", delete_submenu, OPENS_MENU | CHANGES_FILES | TAKES_NAME | CHECKS_TABLE,  //
     "\tvantrel -d <submenu> \tdelete a submenu",
     "\tvantrel -d <user name> <password> <submenu> \tdelete a submenu"},
    // The pack checks the table itself, where it refuses with a status of
    // its own, and rebuilds the index anyway: a missing or unreadable one
    // does not stop it, so that it finishes an interrupted run.
    {"-R", pack_and_reindex, OPENS_MENU | CHANGES_FILES | INDEX_FOR_WRITING | INDEX_MAY_LACK,  //
     "\tvantrel -r  \t\treindex menu file", "\tvantrel -r <user name> <password> \t\treindex menu file"},
    {"--version", show_version, 0, nullptr, nullptr},
    {"-h", show_help, 0, nullptr, nullptr},
    {"--help", show_help, 0, nullptr, nullptr},
    {"-?", show_help, 0, nullptr, nullptr},
    {"/?", show_help, 0, nullptr, nullptr},
};

const DriverCommand* find_command(const std::string& word) {
    for (const DriverCommand& command : driver_commands)
        if (text_equal_fold(word, command.word)) return &command;
    return nullptr;
}

}  // namespace

int show_usage(int status) {
    // One console text a line, the heading in front of the first and the
    // line feed after the last.
    std::string text = "\r\nUsage: \r\n";
    bool first = true;
    for (const DriverCommand& command : driver_commands) {
        const char* usage = users_mode ? command.usage_signed : command.usage;
        if (!usage) continue;
        if (!first) {
            con_print(text);
            text = "\r\n";
        }
        text += usage;
        first = false;
    }
    con_print(text + "\n");
    return status;
}

int report_open_failure(const char* name, const char* why) {
    std::string text = "\r\nCan't open menu file ";
    text += name;
    text += ". It must be in default directory!";
    if (why) {
        text += "\r\n";
        text += why;
    }
    con_print(text);
    return DRIVER_EXIT_UNREADABLE;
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
// the users file. Answers DRIVER_EXIT_DONE for the one file.
int check_users_entries(const DosEntry* found, int count) {
    if (count == 1 && found[0].kind == DOS_ENTRY_FILE) return DRIVER_EXIT_DONE;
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
    return DRIVER_EXIT_UNREADABLE;
}

// Gathers name and password by the argument count, then signs on against
// the users file found at start-up; answers DRIVER_EXIT_DONE for a user
// signed on, and the run's status when that is not one file, when nobody
// matches or the users file cannot be read. A password given on the command
// line is wiped from the command line as soon as it is taken.
int sign_on(const DosEntry* found, int count) {
    int status = check_users_entries(found, count);
    if (status != DRIVER_EXIT_DONE) return status;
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
        return DRIVER_EXIT_UNREADABLE;
    }
    if (user < 0) {
        con_print("\r\nInvalid user name and password");
        return DRIVER_EXIT_SIGN_ON;
    }
    user_index = static_cast<int16_t>(user);
    return DRIVER_EXIT_DONE;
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
// locked, unless another run holds it. Answers DRIVER_EXIT_DONE to go on.
int lock_menu_folders(bool exclusive) {
    char table_file[DOS_PATH_MAX];
    file_dos_name(table_name, table_file, sizeof table_file);
    FolderLockFailure failure{};
    int16_t locked = folder_lock_for(table_file, exclusive, &failure);
    if (locked == DOS_OK || locked == DOS_NO_LOCKS || (!exclusive && locked != DOS_LOCK_VIOLATION))
        return DRIVER_EXIT_DONE;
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
    return DRIVER_EXIT_IN_USE;
}

// Locks the menu folders and opens the menu table and index as the
// command's traits ask. Answers DRIVER_EXIT_DONE to go on to the flow.
int open_menu_files(unsigned traits) {
    bool changes = traits & CHANGES_FILES;
    int status = lock_menu_folders(changes);
    if (status != DRIVER_EXIT_DONE) return status;
    // A run that may change files finishes them even when its console hangs up.
    if (changes) process_keep_on_hangup();

    // The files are found as DOS finds them, whatever the case of their
    // names' letters; messages name them as the program spells them.
    char table_file[DOS_PATH_MAX], index_file[DOS_PATH_MAX];
    file_dos_name(table_name, table_file, sizeof table_file);
    file_dos_name(index_name, index_file, sizeof index_file);
    // A command that changes nothing opens the table for reading only, so
    // that it runs where it may only read it.
    int16_t opened = changes ? dbf_open(table_file, &menu_table) : dbf_open_read(table_file, &menu_table);
    if (opened != DBC_OK) {
        int err = errno;
        return report_open_failure(
            table_name, open_problem(table_name, table_file, false, changes, _dbcerr, err).c_str());
    }
    if (traits & CHECKS_TABLE) {
        status = check_menu_table();
        if (status != DRIVER_EXIT_DONE) return status;
    }
    // A delete only marks records in the table: like a listing, it reads
    // the index and never writes it.
    bool write_index = traits & INDEX_FOR_WRITING;
    opened = write_index ? ndx_open(index_file, &menu_index) : ndx_open_read(index_file, &menu_index);
    if (opened != DBC_OK) {
        int err = errno;
        menu_index = nullptr;
        if (!(traits & INDEX_MAY_LACK))
            return report_open_failure(
                index_name, open_problem(index_name, index_file, true, write_index, _dbcerr, err).c_str());
    }
    return DRIVER_EXIT_DONE;
}

// The submenu name of a command that takes one: the word after the
// sign-on words, or asked for. Answers DRIVER_EXIT_DONE for a name of 1 to
// 8 characters.
int submenu_name_given(std::string& name) {
    if (arg_count > name_arg) {
        name = arg_words[name_arg];
    } else {
        con_print("Please enter submenu name: ");
        read_answer(name);
    }
    if (name.empty() || name.size() > SUBMENU_NAME_MAX) {
        con_print("\r\nSubmenu name must be 1-8 characters.\n");
        return DRIVER_EXIT_REFUSED;
    }
    return DRIVER_EXIT_DONE;
}

// The driver's state as a process starts it.
void start_run(int argc, char** argv) {
    arg_count = argc;
    arg_words = argv;
    users_mode = 0;
    name_arg = 2;
    user_name.clear();
    user_password.clear();
    user_index = 0;
    table_name[0] = '\0';
    index_name[0] = '\0';
    menu_table = nullptr;
    menu_index = nullptr;
    users_forget();
    con_reset();
}

// Start-up and the one command the command line names; answers the exit
// status.
int run_command(int argc, char** argv) {
    start_run(argc, argv);
    // Before any file is opened: no menu file may become a standard stream.
    if (process_prepare() != DOS_OK) return DRIVER_EXIT_CONSOLE;

    // Any entry under the users file's name, in letters of any case,
    // switches users mode on; the sign-on then checks that it is one file.
    DosEntry users_found[USERS_ENTRIES_NAMED];
    int users_count = file_dos_entries(USERS_FILE, users_found, USERS_ENTRIES_NAMED);
    if (users_count > 0) {
        users_mode = 1;
        name_arg = 4;
    }

    if (argc < 2) return show_usage();
    const DriverCommand* command = find_command(argv[1]);
    // A mistyped command word is no choice, and a batch job must hear of it.
    if (!command) return show_usage(DRIVER_EXIT_USAGE);
    if (!(command->traits & OPENS_MENU)) return command->flow(std::string());

    if (users_mode) {
        int status = sign_on(users_found, users_count);
        if (status != DRIVER_EXIT_DONE) return status;
    }
    if (menu_file_names(user_index, table_name, sizeof table_name, index_name, sizeof index_name) != 0) {
        con_print("\r\nNo menu file name for user number ");
        con_print(std::to_string(user_index));
        con_print(".");
        return DRIVER_EXIT_UNREADABLE;
    }
    int status = open_menu_files(command->traits);
    if (status != DRIVER_EXIT_DONE) return status;

    std::string name;
    if (command->traits & TAKES_NAME) {
        status = submenu_name_given(name);
        if (status != DRIVER_EXIT_DONE) return status;
    }
    return command->flow(name);
}

}  // namespace

int vantrel_main(int argc, char** argv) {
    int status = run_command(argc, argv);
    con_flush();
    if (status == DRIVER_EXIT_DONE && con_lost()) status = DRIVER_EXIT_CONSOLE;
    return status;
}

}  // namespace vantrel
