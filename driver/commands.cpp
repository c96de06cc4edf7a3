// The list and delete commands. Both walk the menu index, whose keys are a
// submenu name followed by one distinguishing character, ten per submenu.
#include <cstring>
#include <string>
#include <vector>

#include "driver/console.h"
#include "driver/driver.h"

namespace vantrel {

namespace {

constexpr int SUBMENU_NAME_MAX = 8;  // longest submenu name
constexpr int SUBMENU_RECORDS = 10;  // records per submenu
constexpr int KEY_BUFFER = 256;      // room for any key length of an index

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

// "Can't <what> <file>: _dbcerr is <code>", for an engine call that failed.
void print_failure(const char* what, const char* file) {
    con_print("\r\nCan't ");
    con_print(what);
    con_print(file);
    con_print(": _dbcerr is ");
    con_print(std::to_string(_dbcerr));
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
    int16_t status;
    while ((status = ndx_next(menu_index, key, &recno)) == DBC_OK) {
        if (++group < SUBMENU_RECORDS) continue;
        group = 0;
        con_print("\r\n\t");
        con_print(key_name_part(key));
        uint8_t deleted = 0;
        if (dbf_read(menu_table, static_cast<int32_t>(recno), record.data(), &deleted) == DBC_OK &&
            deleted == 1)
            con_print("\t(* Deleted *)");
    }
    // The walk's ordinary ends are no further key and the empty root page
    // of an empty index; anything else is a damaged or unreadable index,
    // and a listing cut short by it must not pass for the whole menu.
    if (status != DBC_NO_KEY && status != DBC_EMPTY_PAGE) {
        print_failure("read index file ", index_name);
        con_print("\r\nThe listing is not complete.  Run vantrel -r to rebuild the index.\r\n");
        ndx_close(menu_index);
        dbf_close(menu_table);
        driver_exit(DRIVER_EXIT_UNREADABLE);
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
        driver_exit(DRIVER_EXIT_REFUSED);
    }
    if (text_equal_fold(submenu_name, "MAIN")) {
        con_print("\r\nCan't delete the Main Menu!");
        driver_exit(DRIVER_EXIT_REFUSED);
    }

    // The search key is the name followed by zero bytes, which sort below
    // every character, so the search stops on the name's first key.
    uint8_t search[KEY_BUFFER + 1] = {};
    std::memcpy(search, submenu_name.data(), submenu_name.size());
    uint8_t key[KEY_BUFFER + 1] = {};
    uint32_t recno = 0;
    ndx_find(menu_index, search, &recno);
    if (ndx_key(menu_index, key, &recno) != DBC_OK || !text_equal_fold(key_name_part(key), submenu_name)) {
        con_print("There is no submenu called ");
        con_print(submenu_name);
        con_print(" in ");
        con_print(table_name);
        con_print("\n");
        driver_exit(DRIVER_EXIT_REFUSED);
    }

    // The records to mark: at most ten, only while the keys carry the
    // submenu's name, each record once. Each must hold the key the index
    // gives it; an index that no longer fits its table (another program
    // packed the table) would have other submenus' records marked.
    std::vector<uint8_t> record = record_buffer();
    uint32_t marked[SUBMENU_RECORDS];
    int marked_count = 0;
    for (int i = 0; i < SUBMENU_RECORDS; ++i) {
        bool seen = false;
        for (int j = 0; j < marked_count; ++j) seen = seen || marked[j] == recno;
        if (!seen) {
            uint8_t deleted = 0;
            int16_t status = dbf_read(menu_table, static_cast<int32_t>(recno), record.data(), &deleted);
            if (status != DBC_OK && status != DBC_RANGE) {
                print_failure("read menu file ", table_name);
                con_print("\r\n");
                driver_exit(DRIVER_EXIT_UNREADABLE);
            }
            if (status == DBC_RANGE || record.size() <= MENU_KEY_LENGTH ||
                std::memcmp(record.data(), key, MENU_KEY_LENGTH) != 0) {
                con_print("\r\nThe index ");
                con_print(index_name);
                con_print(" does not fit the table ");
                con_print(table_name);
                con_print(": record ");
                con_print(std::to_string(recno));
                con_print(" does not hold the key the index gives it.");
                con_print("\r\nNothing was marked.  Run vantrel -r to rebuild the index.\r\n");
                driver_exit(DRIVER_EXIT_REFUSED);
            }
            marked[marked_count++] = recno;
        }
        if (ndx_next(menu_index, key, &recno) != DBC_OK || !text_equal_fold(key_name_part(key), submenu_name))
            break;
    }

    con_print("\nEnter Y to DELETE the submenu named ");
    con_print(submenu_name);
    con_print(": ");
    int answer = read_char();
    if (answer < 0 || (answer & ~0x20) != 'Y') driver_exit(DRIVER_EXIT_DONE);

    int16_t failed = DBC_OK;
    for (int i = 0; i < marked_count && failed == DBC_OK; ++i)
        failed = dbf_delete(menu_table, static_cast<int32_t>(marked[i]));
    if (failed != DBC_OK) {
        print_failure("mark the submenu's records deleted in ", table_name);
        con_print("\r\n");
        ndx_close(menu_index);
        dbf_close(menu_table);
        driver_exit(DRIVER_EXIT_REFUSED);
    }
    con_print("\r\nSubmenu has been deleted.  Now you must REINDEX and pack the file");
    con_print("\r\nby running vantrel -r.");
    finish_command();
}

}  // namespace vantrel
