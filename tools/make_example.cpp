// vantrel-make-example DIR: writes the example menu pair MENU.DBF and
// MENU.NDX into DIR with the project's own engines.
//
// The menu holds the main menu and four submenus, ten records each, in the
// layout the menu system keeps: the first field "ID" is the submenu's name
// and one distinguishing character ('0' to '9'), left-justified and padded
// with spaces to 9 characters. The ten records of GAMES are marked deleted,
// as "vantrel -d GAMES" would leave them, so that a pack has work to do.
// The index is built from the whole table as the pack command builds it:
// ndx_create on "ID", 9 characters, then one ndx_add per record of its
// first 9 data bytes.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/dbc.h"
#include "table/dbf.h"
#include "tools/menu_layout.h"

namespace vantrel {
namespace {

struct ExampleEntry {
    const char* title;    // the line the menu shows
    const char* command;  // what choosing it runs
};

struct ExampleMenu {
    const char* name;                      // submenu name, 1 to 8 characters
    bool deleted;                          // its records carry the deletion mark
    ExampleEntry entries[LAYOUT_ENTRIES];  // one per record, '0' to '9'
};

const ExampleMenu example_menus[] = {
    {"MAIN",
     false,
     {{"Main menu", ""},
      {"Office programs", "MENU OFFICE"},
      {"Network and mail", "MENU NET"},
      {"Tools and utilities", "MENU TOOLS"},
      {"Games", "MENU GAMES"},
      {"File manager", "C:\\DOS\\DOSSHELL.EXE"},
      {"DOS prompt", "C:\\COMMAND.COM"},
      {"Change password", "MENUPASS.EXE"},
      {"Help", "TYPE C:\\MENU\\HELP.TXT | MORE"},
      {"Log off", "LOGOFF"}}},
    {"TOOLS",
     false,
     {{"Tools and utilities", ""},
      {"Check disk", "CHKDSK C: /F"},
      {"Defragment drive C:", "C:\\DOS\\DEFRAG.EXE C: /F"},
      {"Scan for viruses", "C:\\DOS\\MSAV.EXE C:"},
      {"Back up documents", "C:\\DOS\\MSBACKUP.EXE DOCS.SET"},
      {"Edit a text file", "C:\\DOS\\EDIT.COM"},
      {"Memory report", "MEM /C | MORE"},
      {"Format a floppy in A:", "FORMAT A: /U"},
      {"Set the date and time", "DATE"},
      {"Back to main menu", "MENU MAIN"}}},
    {"GAMES",
     true,
     {{"Games", ""},
      {"Chess", "C:\\GAMES\\CHESS\\CHESS.EXE"},
      {"Flight simulator", "C:\\GAMES\\FLIGHT\\FS.EXE"},
      {"Solitaire", "C:\\GAMES\\SOL.EXE"},
      {"Tetris", "C:\\GAMES\\TETRIS.EXE"},
      {"Gorillas", "C:\\DOS\\QBASIC.EXE /RUN GORILLA.BAS"},
      {"Nibbles", "C:\\DOS\\QBASIC.EXE /RUN NIBBLES.BAS"},
      {"Minesweeper", "C:\\GAMES\\MINES.EXE"},
      {"High scores", "TYPE C:\\GAMES\\SCORES.TXT | MORE"},
      {"Back to main menu", "MENU MAIN"}}},
    {"OFFICE",
     false,
     {{"Office programs", ""},
      {"Word processor", "C:\\WP51\\WP.EXE"},
      {"Spreadsheet", "C:\\123\\123.EXE"},
      {"Database", "C:\\DBASE\\DBASE.EXE"},
      {"Address book", "C:\\OFFICE\\ADDRESS.EXE"},
      {"Calendar", "C:\\OFFICE\\CALENDAR.EXE"},
      {"Print a document", "PRINT C:\\DOCS\\*.TXT"},
      {"Calculator", "C:\\OFFICE\\CALC.COM"},
      {"Letter templates", "C:\\WP51\\WP.EXE C:\\DOCS\\LETTER.TPL"},
      {"Back to main menu", "MENU MAIN"}}},
    {"NET",
     false,
     {{"Network and mail", ""},
      {"Log in to the server", "F:\\LOGIN\\LOGIN.EXE SERVER1/"},
      {"Read mail", "F:\\MAIL\\MAIL.EXE"},
      {"Send a message", "F:\\PUBLIC\\SEND.EXE"},
      {"Who is logged in", "F:\\PUBLIC\\USERLIST.EXE | MORE"},
      {"Map network drives", "F:\\PUBLIC\\MAP.EXE"},
      {"Print queue", "F:\\PUBLIC\\PCONSOLE.EXE"},
      {"Terminal to the host", "C:\\NET\\TELNET.EXE HOST"},
      {"Transfer files", "C:\\NET\\FTP.EXE HOST"},
      {"Back to main menu", "MENU MAIN"}}},
};

// Copies text into a field of the record, padded with spaces.
void example_put(uint8_t* field, int length, const char* text) {
    layout_put(field, length, text, std::strlen(text));
}

constexpr const char* EXAMPLE_PROGRAM = "vantrel-make-example";  // the name its messages begin with

}  // namespace

int example_main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vantrel-make-example DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    std::string table_name = dir + "/MENU.DBF";
    std::string index_name = dir + "/MENU.NDX";

    DbfHandle* table = nullptr;
    if (int failed = layout_create_table(EXAMPLE_PROGRAM, table_name, &table)) return failed;

    uint8_t data[LAYOUT_DATA_LENGTH];
    int32_t recno = 0;
    for (const ExampleMenu& menu : example_menus) {
        for (int i = 0; i < LAYOUT_ENTRIES; ++i) {
            char id[MENU_KEY_LENGTH + 1];
            std::snprintf(id, sizeof id, "%s%d", menu.name, i);
            example_put(data, MENU_KEY_LENGTH, id);
            example_put(data + MENU_KEY_LENGTH, LAYOUT_TITLE_LENGTH, menu.entries[i].title);
            example_put(data + MENU_KEY_LENGTH + LAYOUT_TITLE_LENGTH, LAYOUT_COMMAND_LENGTH,
                        menu.entries[i].command);
            if (int failed =
                    layout_add_record(EXAMPLE_PROGRAM, table, table_name, ++recno, data, menu.deleted))
                return failed;
        }
    }
    return layout_build_index(EXAMPLE_PROGRAM, table, table_name, index_name);
}

}  // namespace vantrel

int main(int argc, char** argv) { return vantrel::example_main(argc, argv); }
