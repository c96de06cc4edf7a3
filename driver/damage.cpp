// What the commands say about a damaged menu table: one wording of what
// the table's soundness check found, and one line on how to go on.
#include <string>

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
    const char* text = dbf_code_text(code);
    return std::string(text ? text : "it is damaged") + ": _dbcerr is " + std::to_string(code) + ".";
}

void print_repair_hint() {
    con_print("The menu table is damaged: vantrel-db repair ");
    con_print(table_name);
    con_print(" shows what a repair would change.\r\n");
}

void check_menu_table() {
    DbfLayout layout{};
    uint64_t held = 0;
    int16_t status = dbf_check(menu_table, &layout, &held);
    if (status == DBC_OK) return;
    con_print("\r\nCan't read menu file ");
    con_print(table_name);
    con_print(": ");
    if (status == DBC_NOT_TABLE) {
        con_print(table_damage(_dbcerr, layout, held));
        con_print("\r\n");
        print_repair_hint();
    } else {
        con_print("_dbcerr is ");
        con_print(std::to_string(_dbcerr));
        con_print("\r\n");
    }
    driver_exit(DRIVER_EXIT_UNREADABLE);
}

}  // namespace vantrel
