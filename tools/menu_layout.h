// The layout of the menu tables that the example generator and the
// benchmark's generator write: fields ID (the menu key of driver/menu_key.h,
// the submenu name and one distinguishing character), TITLE and COMMAND,
// all characters, ten records to a submenu, and the index on ID that the
// pack would build.
#ifndef VANTREL_TOOLS_MENU_LAYOUT_H
#define VANTREL_TOOLS_MENU_LAYOUT_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/dbc.h"
#include "driver/menu_key.h"
#include "index/ndx.h"
#include "table/dbf.h"

namespace vantrel {

constexpr int LAYOUT_TITLE_LENGTH = 30;
constexpr int LAYOUT_COMMAND_LENGTH = 60;
constexpr int LAYOUT_DATA_LENGTH = MENU_KEY_LENGTH + LAYOUT_TITLE_LENGTH + LAYOUT_COMMAND_LENGTH;
constexpr int LAYOUT_ENTRIES = 10;  // records of every submenu
constexpr int LAYOUT_FIELDS = 3;

// Fills in the descriptors of the three fields, in record order.
inline void layout_fields(FieldDescriptor (&fields)[LAYOUT_FIELDS]) {
    const struct {
        const char* name;
        uint8_t length;
    } layout[LAYOUT_FIELDS] = {{MENU_KEY_FIELD, MENU_KEY_LENGTH},
                               {"TITLE", LAYOUT_TITLE_LENGTH},
                               {"COMMAND", LAYOUT_COMMAND_LENGTH}};
    for (int k = 0; k < LAYOUT_FIELDS; ++k) {
        fields[k] = FieldDescriptor{};
        std::strcpy(fields[k].name, layout[k].name);
        fields[k].type = 'C';
        fields[k].length = layout[k].length;
    }
}

// Copies the first n bytes of text into a field of the record, cut to the
// field's length and padded with spaces.
inline void layout_put(uint8_t* field, int length, const char* text, std::size_t n) {
    std::memset(field, ' ', static_cast<std::size_t>(length));
    std::memcpy(field, text, n < static_cast<std::size_t>(length) ? n : static_cast<std::size_t>(length));
}

// Reports a failed engine call of the program on the standard error and
// answers the program's failure status.
inline int layout_fail(const char* program, const char* what, const std::string& file, int16_t status) {
    std::fprintf(stderr, "%s: %s %s failed: status %d, _dbcerr %d\n", program, what, file.c_str(), status,
                 _dbcerr);
    return 1;
}

// Creates the table `name` with the three fields and opens it. Answers 0,
// or the program's failure status after reporting the failed call.
inline int layout_create_table(const char* program, const std::string& name, DbfHandle** table) {
    FieldDescriptor fields[LAYOUT_FIELDS];
    layout_fields(fields);
    int16_t status = dbf_create(name.c_str(), LAYOUT_FIELDS, fields);
    if (status != DBC_OK) return layout_fail(program, "dbf_create", name, status);
    status = dbf_open(name.c_str(), table);
    if (status != DBC_OK) return layout_fail(program, "dbf_open", name, status);
    return 0;
}

// Adds data as record recno of the table `name`, with the deletion mark
// when deleted, as "vantrel -d" leaves a record. Answers 0, or the
// program's failure status after reporting the failed call.
inline int layout_add_record(const char* program, DbfHandle* table, const std::string& name, int32_t recno,
                             const uint8_t* data, bool deleted) {
    int16_t status = dbf_add(table, recno, data);
    if (status != DBC_OK) return layout_fail(program, "dbf_add", name, status);
    if (!deleted) return 0;
    status = dbf_delete(table, recno);
    return status == DBC_OK ? 0 : layout_fail(program, "dbf_delete", name, status);
}

// Closes the table `table_name`, one of the layout's, and builds its index
// `index_name` from it as the pack builds a menu index: ndx_create on the
// menu key, then one ndx_add per record, deleted ones too, in record order.
// Answers 0, or the program's failure status after reporting the failed
// call.
inline int layout_build_index(const char* program, DbfHandle* table, const std::string& table_name,
                              const std::string& index_name) {
    int16_t status = dbf_close(table);
    if (status != DBC_OK) return layout_fail(program, "dbf_close", table_name, status);
    status = dbf_open_read(table_name.c_str(), &table);
    if (status != DBC_OK) return layout_fail(program, "dbf_open_read", table_name, status);
    status = ndx_create(index_name.c_str(), MENU_KEY_FIELD, MENU_KEY_LENGTH, MENU_KEY_TYPE);
    if (status != DBC_OK) return layout_fail(program, "ndx_create", index_name, status);
    NdxHandle* index = nullptr;
    status = ndx_open(index_name.c_str(), &index);
    if (status != DBC_OK) return layout_fail(program, "ndx_open", index_name, status);
    uint8_t data[LAYOUT_DATA_LENGTH];
    for (int32_t recno = 1;; ++recno) {
        uint8_t deleted = 0;
        status = dbf_read(table, recno, data, &deleted);
        if (status == DBC_RANGE) break;
        if (status != DBC_OK) return layout_fail(program, "dbf_read", table_name, status);
        status = ndx_add(index, data, recno);
        if (status != DBC_OK) return layout_fail(program, "ndx_add", index_name, status);
    }
    status = ndx_close(index);
    if (status != DBC_OK) return layout_fail(program, "ndx_close", index_name, status);
    dbf_close(table);
    return 0;
}

}  // namespace vantrel

#endif
