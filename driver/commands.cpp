// The list and delete commands. Both walk the menu index, whose keys are a
// submenu name followed by one distinguishing character, ten per submenu.
#include <cstring>
#include <string>
#include <vector>

#include "driver/console.h"
#include "driver/driver.h"

namespace vantrel {

namespace {

constexpr int SUBMENU_NAME_MAX = 8;     // longest submenu name
constexpr int SUBMENU_RECORDS = 10;     // records per submenu
constexpr int KEY_BUFFER = 256;         // room for any key length of an index

// The submenu name of a key: its first 9 characters, trailing spaces
// dropped, then its distinguishing character dropped.
std::string key_name_part(const uint8_t* key) {
    std::string text(reinterpret_cast<const char*>(key),
                     strnlen(reinterpret_cast<const char*>(key), MENU_KEY_LENGTH));
    trim_right(text);
    if (!text.empty()) text.pop_back();
    return text;
}

// A record buffer that fits the open table's records, whatever their length.
std::vector<uint8_t> record_buffer() {
    uint16_t data_length = 0;
    uint8_t month, day, year, fields;
    FieldDescriptor descriptors[DBF_MAX_FIELDS];
    dbf_info(menu_table, &data_length, &month, &day, &year, &fields, descriptors);
    return std::vector<uint8_t>(static_cast<std::size_t>(data_length) + 1, 0);
}

}  // namespace

void finish_command() {
    con_print("\r\n");
    ndx_close(menu_index);
    driver_exit(dbf_close(menu_table));
}

void list_submenus() {
    con_print("\r\nSubmenus are:");
    std::vector<uint8_t> record = record_buffer();
    uint8_t key[KEY_BUFFER + 1] = {};
    uint32_t recno = 0;
    int group = 0;
    ndx_first(menu_index);
    // The walk ends at its ordinary end and at any failure of a damaged
    // or unreadable index alike.
    while (ndx_next(menu_index, key, &recno) == DBC_OK) {
        if (++group < SUBMENU_RECORDS) continue;
        group = 0;
        con_print("\r\n\t");
        con_print(key_name_part(key));
        uint8_t deleted = 0;
        if (dbf_read(menu_table, static_cast<int32_t>(recno), record.data(), &deleted) == DBC_OK &&
            deleted == 1)
            con_print("\t(* Deleted *)");
    }
    finish_command();
}

void delete_submenu() {
    std::string submenu_name;
    if (arg_count > name_arg) {
        submenu_name = arg_words[name_arg];
    } else {
        con_print("Please enter submenu name: ");
        read_answer(submenu_name);
    }
    if (submenu_name.empty() || submenu_name.size() > SUBMENU_NAME_MAX) {
        con_print("\r\nSubmenu name must be 1-8 characters.\n");
        driver_exit(1);
    }
    if (text_equal_fold(submenu_name, "MAIN")) {
        con_print("\r\nCan't delete the Main Menu!");
        driver_exit(1);
    }

    // The search key is the name followed by zero bytes, which sort below
    // every character, so the search stops on the name's first key.
    uint8_t search[KEY_BUFFER + 1] = {};
    std::memcpy(search, submenu_name.data(), submenu_name.size());
    uint8_t key[KEY_BUFFER + 1] = {};
    uint32_t recno = 0;
    ndx_find(menu_index, search, &recno);
    if (ndx_key(menu_index, key, &recno) != DBC_OK ||
        !text_equal_fold(key_name_part(key), submenu_name)) {
        con_print("There is no submenu called ");
        con_print(submenu_name);
        con_print(" in ");
        con_print(table_name);
        con_print("\n");
        driver_exit(1);
    }

    con_print("\nEnter Y to DELETE the submenu named ");
    con_print(submenu_name);
    con_print(": ");
    int answer = read_char();
    if (answer < 0 || (answer & ~0x20) != 'Y') driver_exit(0);

    // Mark the submenu's records: at most ten, only while the keys carry
    // the submenu's name, each record once.
    ndx_find(menu_index, search, &recno);
    uint32_t marked[SUBMENU_RECORDS];
    int marked_count = 0;
    int16_t failed = DBC_OK;
    for (int i = 0; i < SUBMENU_RECORDS; ++i) {
        bool seen = false;
        for (int j = 0; j < marked_count; ++j) seen = seen || marked[j] == recno;
        if (!seen) {
            int16_t status = dbf_delete(menu_table, static_cast<int32_t>(recno));
            if (status != DBC_OK) {
                failed = status;
                break;
            }
            marked[marked_count++] = recno;
        }
        if (ndx_next(menu_index, key, &recno) != DBC_OK ||
            !text_equal_fold(key_name_part(key), submenu_name))
            break;
    }
    if (failed != DBC_OK) {
        con_print("\r\nCan't mark the submenu's records deleted in ");
        con_print(table_name);
        con_print(": _dbcerr is ");
        con_print(std::to_string(_dbcerr));
        con_print("\r\n");
        ndx_close(menu_index);
        dbf_close(menu_table);
        driver_exit(1);
    }
    con_print("\r\nSubmenu has been deleted.  Now you must REINDEX and pack the file");
    con_print("\r\nby running vantrel -r.");
    finish_command();
}

}  // namespace vantrel
