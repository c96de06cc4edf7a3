// The layout of the menu tables that the example generator and the
// benchmark's generator write: fields ID (the submenu name and one
// distinguishing character), TITLE and COMMAND, all characters, ten
// records to a submenu.
#ifndef VANTREL_TOOLS_MENU_LAYOUT_H
#define VANTREL_TOOLS_MENU_LAYOUT_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/dbc.h"
#include "table/dbf.h"

namespace vantrel {

constexpr int LAYOUT_ID_LENGTH = 9;
constexpr int LAYOUT_TITLE_LENGTH = 30;
constexpr int LAYOUT_COMMAND_LENGTH = 60;
constexpr int LAYOUT_DATA_LENGTH = LAYOUT_ID_LENGTH + LAYOUT_TITLE_LENGTH + LAYOUT_COMMAND_LENGTH;
constexpr int LAYOUT_ENTRIES = 10;  // records of every submenu
constexpr int LAYOUT_FIELDS = 3;

// Fills in the descriptors of the three fields, in record order.
inline void layout_fields(FieldDescriptor (&fields)[LAYOUT_FIELDS]) {
    const struct {
        const char* name;
        uint8_t length;
    } layout[LAYOUT_FIELDS] = {
        {"ID", LAYOUT_ID_LENGTH}, {"TITLE", LAYOUT_TITLE_LENGTH}, {"COMMAND", LAYOUT_COMMAND_LENGTH}};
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

}  // namespace vantrel

#endif
