// What the commands say about a damaged menu table: one wording of what
// the table's soundness check found, and one line on how to go on; and of
// a table that is not a menu table, what its key field is.
#include <string>

#include "common/fold.h"
#include "driver/console.h"
#include "driver/driver.h"

namespace vantrel {

std::string table_damage(int16_t code, const DbfLayout& layout, uint64_t held) {
    if (code == DBF_ERR_HEADER_CUT)
        return "its header length " + std::to_string(layout.header_length) +
               " cuts into its field descriptors, which need " + std::to_string(layout.header_needed) +
               " bytes.";
    if (code == DBF_ERR_RECORDS_MISSING || code == DBF_ERR_RECORDS_UNCOUNTED)
        return "its header counts " + std::to_string(layout.record_count) + " records, but the file holds " +
               std::to_string(held) + ".";
    if (code == DBF_ERR_MARKS_ASIDE)
        return "its first or last record has no deletion mark\r\nwhere its header length " +
               std::to_string(layout.header_length) + " puts it: the header length may be wrong.";
    const char* text = dbf_code_text(code);
    return std::string(text ? text : "it is damaged") + ": _dbcerr is " + std::to_string(code) + ".";
}

void print_repair_hint() {
    con_print("The menu table is damaged: vantrel-db repair ");
    con_print(table_name);
    con_print(" shows what a repair would change.\r\n");
}

namespace {

// A name or type letter from a header as a console shows it: a byte that
// is no printable character becomes '?'.
std::string shown(const char* text, std::size_t length) {
    std::string out;
    for (std::size_t k = 0; k < length && text[k] != '\0'; ++k)
        out += text[k] >= 0x20 && text[k] < 0x7f ? text[k] : '?';
    return out;
}

}  // namespace

std::string menu_table_misfit(DbfHandle* table) {
    FieldDescriptor fields[DBF_MAX_FIELDS];
    uint16_t data_length = 0;
    uint8_t month, day, year, count = 0;
    if (dbf_info(table, &data_length, &month, &day, &year, &count, fields) != DBC_OK) return "";
    const std::string wanted = std::string("a menu table's first field is ") + MENU_KEY_FIELD + ", type " +
                               MENU_KEY_TYPE + ", length " + std::to_string(MENU_KEY_LENGTH) + ".";
    if (count == 0) return "it has no field, where " + wanted;
    const FieldDescriptor& first = fields[0];
    std::string name = shown(first.name, sizeof first.name);
    if (text_equal_fold(name, MENU_KEY_FIELD) && first.type == MENU_KEY_TYPE &&
        first.length == MENU_KEY_LENGTH)
        return "";
    return "its first field is " + (name.empty() ? std::string("unnamed") : name) + ", type " +
           shown(&first.type, 1) + ", length " + std::to_string(first.length) + ",\r\nwhere " + wanted;
}

int check_menu_table() {
    DbfLayout layout{};
    uint64_t held = 0;
    int16_t status = dbf_check(menu_table, &layout, &held);
    if (status == DBC_OK) {
        std::string misfit = menu_table_misfit(menu_table);
        if (misfit.empty()) return DRIVER_EXIT_DONE;
        con_print("\r\nCan't read menu file ");
        con_print(table_name);
        con_print(": ");
        con_print(misfit);
        con_print("\r\n");
        return DRIVER_EXIT_UNREADABLE;
    }
    con_print("\r\nCan't read menu file ");
    con_print(table_name);
    con_print(": ");
    if (status == DBC_DAMAGED) {
        con_print(table_damage(_dbcerr, layout, held));
        con_print("\r\n");
        print_repair_hint();
    } else {
        con_print("_dbcerr is ");
        con_print(std::to_string(_dbcerr));
        con_print("\r\n");
    }
    return DRIVER_EXIT_UNREADABLE;
}

}  // namespace vantrel
