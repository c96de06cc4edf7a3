// Pack and reindex: copy the live records into NEWMENU.DBF, swap it in for
// the menu table (keeping the old table as .OLD), and rebuild the index.
//
// The menu table is present under its name at every moment: the old table
// gets its .OLD name as a second link, and the packed table, flushed to disk
// first, replaces the menu table in one atomic rename. The old index goes
// before that rename, and a new one that is not built whole goes too, so an
// index beside the menu table always fits it. Every failure stops
// with a message and a status of its own; nothing is reported as success
// after a failure, and a run that stopped anywhere is finished by running
// the command again.
#include <charconv>
#include <string>
#include <vector>

#include "driver/console.h"
#include "driver/driver.h"
#include "dos/dos.h"

namespace vantrel {

namespace {

constexpr const char* NEW_TABLE = "NEWMENU.DBF";

// True when the open table has exactly the fields' lengths the descriptors
// give. Creation corrects the length of a logical, date or memo field, and
// the copy moves records byte for byte, so a damaged length in the menu
// table would shift (and overrun) every copied record.
bool same_field_lengths(DbfHandle* table, uint8_t field_count, const FieldDescriptor* descriptors) {
    FieldDescriptor made[DBF_MAX_FIELDS];
    uint16_t data_length = 0;
    uint8_t month, day, year, count = 0;
    if (dbf_info(table, &data_length, &month, &day, &year, &count, made) != DBC_OK || count != field_count)
        return false;
    for (int k = 0; k < count; ++k)
        if (made[k].length != descriptors[k].length) return false;
    return true;
}

// Exit statuses of the failures of the copy, the swap and the new index.
constexpr int PACK_COPY_FAILED = 5;
constexpr int PACK_SWAP_FAILED = 6;
constexpr int PACK_INDEX_FAILED = 7;

void print_number(long value) { con_print(std::to_string(value)); }

// The running record count of a phase, "\r" and the number for every
// record. The pieces collect here and reach the console in a few large
// writes: the bytes shown are the same, and a pack of a million records
// makes a few thousand console writes instead of millions.
constexpr std::size_t PACK_PROGRESS_BYTES = 4096;
constexpr std::size_t PACK_PROGRESS_PIECE = 12;  // "\r" and up to 11 characters of a number

struct PackProgress {
    char text[PACK_PROGRESS_BYTES + 1];  // pieces not yet shown, NUL-terminated when shown
    std::size_t used;                    // bytes of text in use
};

// Shows what has collected. Every message after a count shows it first.
void progress_show(PackProgress& progress) {
    if (progress.used == 0) return;
    progress.text[progress.used] = '\0';
    con_print(progress.text);
    progress.used = 0;
}

void progress_count(PackProgress& progress, long value) {
    if (progress.used + PACK_PROGRESS_PIECE > PACK_PROGRESS_BYTES) progress_show(progress);
    char* at = progress.text + progress.used;
    *at++ = '\r';
    at = std::to_chars(at, progress.text + PACK_PROGRESS_BYTES, value).ptr;
    progress.used = static_cast<std::size_t>(at - progress.text);
}

void print_code() {
    con_print(": _dbcerr is ");
    print_number(_dbcerr);
}

// The start of every failure message: what could not be done, to which file.
void print_cant(const char* what, const char* file) {
    con_print("\r\nCan't ");
    con_print(what);
    con_print(" ");
    con_print(file);
}

// A failure of the copy: the menu files are untouched; the temporary table
// goes. The engine's code is printed when an engine call failed.
[[noreturn]] void copy_failed(const char* what, const char* file, bool with_code = true) {
    print_cant(what, file);
    if (with_code) print_code();
    file_delete(NEW_TABLE);
    con_print("\r\nThe menu files are unchanged.\r\n");
    driver_exit(PACK_COPY_FAILED);
}

// A failure of the swap. The temporary table goes: before the rename the
// menu table is still the table as it was, and after it no temporary is left.
[[noreturn]] void swap_failed(const char* what, const char* from, const char* to) {
    print_cant(what, from);
    if (to) {
        con_print(" to ");
        con_print(to);
    }
    con_print(".\r\n");
    file_delete(NEW_TABLE);
    driver_exit(PACK_SWAP_FAILED);
}

// Ends a pack whose new index is not whole. The part of it goes: with no
// index the list and delete commands refuse to run, where a part of one
// would hide submenus from them.
[[noreturn]] void end_without_index(int status) {
    file_delete(index_name);
    driver_exit(status);
}

// The engine's code is printed when an engine call failed; a flush is the
// system's, and the code left from an earlier call would mislead.
[[noreturn]] void index_failed(const char* what, const char* file, bool with_code = true) {
    print_cant(what, file);
    if (with_code) print_code();
    con_print("\r\nThe packed table is in place; run vantrel -r again to rebuild the index.\r\n");
    end_without_index(PACK_INDEX_FAILED);
}

}  // namespace

void pack_and_reindex() {
    con_print("\nReindexing and packing menu file ");
    con_print(table_name);
    con_print("\r\n\trecords copied");

    FieldDescriptor descriptors[DBF_MAX_FIELDS];
    uint16_t data_length = 0;
    uint8_t month, day, year, field_count = 0;
    dbf_info(menu_table, &data_length, &month, &day, &year, &field_count, descriptors);
    // The key is the record's first 9 bytes; the buffer holds a whole record
    // and never less than a key.
    std::vector<uint8_t> record(data_length > MENU_KEY_LENGTH ? data_length : MENU_KEY_LENGTH, ' ');

    // A temporary table that cannot be had (a full disk, a read-only
    // folder) is a failed pack like any other failure of the copy.
    if (dbf_create(NEW_TABLE, field_count, descriptors) != DBC_OK)
        copy_failed("create temporary menu file", NEW_TABLE);
    DbfHandle* new_table = nullptr;
    if (dbf_open(NEW_TABLE, &new_table) != DBC_OK) copy_failed("open temporary menu file", NEW_TABLE);
    if (!same_field_lengths(new_table, field_count, descriptors)) {
        dbf_close(new_table);
        copy_failed("give the temporary menu file the field lengths of", table_name, false);
    }

    // Copy the live records in record order.
    PackProgress progress;
    progress.used = 0;
    int32_t source = 1;
    int32_t target = 1;
    for (;; ++source) {
        uint8_t deleted = 0;
        int16_t status = dbf_read(menu_table, source, record.data(), &deleted);
        if (status == DBC_RANGE) break;
        if (status != DBC_OK) {
            progress_show(progress);
            dbf_close(new_table);
            copy_failed("read menu file", table_name);
        }
        if (deleted) continue;
        progress_count(progress, target);
        if (dbf_add(new_table, target, record.data()) != DBC_OK) {
            progress_show(progress);
            dbf_close(new_table);
            copy_failed("write temporary menu file", NEW_TABLE);
        }
        ++target;
    }
    progress_show(progress);
    dbf_close(menu_table);
    menu_table = nullptr;
    if (dbf_close(new_table) != DBC_OK) copy_failed("write temporary menu file", NEW_TABLE);
    if (file_sync(NEW_TABLE) != DOS_OK) copy_failed("flush temporary menu file", NEW_TABLE, false);

    con_print("\r\n\nCreating new index file.");

    // Swap the tables. The old table keeps its place until the packed one
    // takes it in a single rename.
    std::string old_name(table_name);
    old_name.replace(old_name.size() - 4, 4, ".OLD");
    int16_t code = file_delete(old_name.c_str());
    if (code != DOS_OK && code != DOS_NOT_FOUND) swap_failed("delete", old_name.c_str(), nullptr);
    if (file_link(table_name, old_name.c_str()) != DOS_OK)
        swap_failed("keep the old table", table_name, old_name.c_str());
    // The old index goes before the packed table comes: an index beside the
    // packed table is always one built from it, or none. An old one left
    // there would point a list or a delete at the wrong records.
    if (menu_index) ndx_close(menu_index);
    menu_index = nullptr;
    code = file_delete(index_name);
    if (code != DOS_OK && code != DOS_NOT_FOUND) {
        con_print("\r\nCan't delete index file");
        con_print(index_name);
        con_print(".  It must be in the default directory!");
        file_delete(NEW_TABLE);
        driver_exit(2);
    }
    if (file_replace(NEW_TABLE, table_name) != DOS_OK)
        swap_failed("rename", NEW_TABLE, table_name);
    if (file_sync(".") != DOS_OK) swap_failed("flush the directory of", table_name, nullptr);
    if (dbf_open(table_name, &menu_table) != DBC_OK)
        swap_failed("open the packed table", table_name, nullptr);

    if (ndx_create(index_name, "ID", MENU_KEY_LENGTH, 'C') != DBC_OK) {
        con_print("\r\n_dbcerr is ");
        print_number(_dbcerr);
        end_without_index(3);
    }
    if (ndx_open(index_name, &menu_index) != DBC_OK) {
        con_print("\nCan't open new index file.");
        end_without_index(4);
    }

    con_print("\r\n\trecords indexed");
    for (int32_t recno = 1;; ++recno) {
        uint8_t deleted = 0;
        int16_t status = dbf_read(menu_table, recno, record.data(), &deleted);
        if (status == DBC_RANGE) break;
        if (status != DBC_OK) {
            progress_show(progress);
            index_failed("read menu file", table_name);
        }
        progress_count(progress, recno);
        if (ndx_add(menu_index, record.data(), recno) != DBC_OK) {
            progress_show(progress);
            index_failed("add a key to index file", index_name);
        }
    }
    progress_show(progress);
    if (ndx_close(menu_index) != DBC_OK) index_failed("write index file", index_name);
    menu_index = nullptr;
    if (file_sync(index_name) != DOS_OK || file_sync(".") != DOS_OK)
        index_failed("flush index file", index_name, false);
    dbf_close(menu_table);

    con_print("\r\n\nFile packed and reindexed without error.  Your old Talverin");
    con_print("\r\ndata file has been renamed ");
    con_print(old_name);
    con_print("; delete it if you wish.\r\n\n");
    driver_exit(0);
}

}  // namespace vantrel
