// Pack and reindex: copy the live records into NEWMENU.DBF, swap it in for
// the menu table (keeping the old table as .OLD), and rebuild the index.
//
// The menu table is present under its name at every moment: the old table
// gets its .OLD name as a second link, and the packed table, flushed to disk
// first, replaces the menu table in one atomic rename. The old index goes
// before that rename; the new one is built under a name of its own and
// takes the index's name only when it is whole and on the disk. A record
// the menu system appends while no index is beside the table gets no key,
// so the pack looks at the table again once its index is in place, and
// builds the index again, or ends without one, when the table grew. Every
// failure stops with a message and a status of its own; nothing is
// reported as success after a failure, and a run that stopped anywhere is
// finished by running the command again.
//
// The pack writes new files in place of the menu files, so it first makes
// sure it can: the table's header must agree with what its file holds,
// its first field must be the key of a menu index, the table must not be
// one of the files the pack itself removes or replaces, and the table and
// the index must be replaceable by a rename.
// Before the swap it makes sure again: the table is as it was when the
// copy began, and no other program holds it or the index open so that it
// cannot be replaced. A menu table that is a symbolic link is packed where
// the link leads, and the link stays. The new files get the owner, group
// and permissions of the files they replace, as far as the system allows.
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "common/fold.h"
#include "driver/console.h"
#include "driver/driver.h"
#include "dos/dos.h"

namespace vantrel {

void (*pack_placing_hook)() = nullptr;

namespace {

constexpr const char* NEW_TABLE = "NEWMENU.DBF";  // the packed copy, beside the table
constexpr const char* NEW_INDEX = "NEWMENU.NDX";  // the index being built, beside the index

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

void print_number(long value) { con_print(std::to_string(value)); }

// The running record count of a phase, "\r" and the number for every
// record. The pieces collect here and reach the console in a few large
// writes: the bytes shown are the same, and a pack of a million records
// makes a few hundred console writes instead of millions.
constexpr std::size_t PACK_PROGRESS_BYTES = 32768;
constexpr std::size_t PACK_PROGRESS_PIECE = 12;  // "\r" and up to 11 characters of a number

struct PackProgress {
    char text[PACK_PROGRESS_BYTES + 1];  // pieces not yet shown, NUL-terminated when shown
    std::size_t used;                    // bytes of text in use
    long last;                           // the number last counted, -1 for none
    char digits[PACK_PROGRESS_PIECE];    // its decimal digits
    std::size_t length;                  // how many
};

// Shows what has collected. Every message after a count shows it first.
void progress_show(PackProgress& progress) {
    if (progress.used == 0) return;
    progress.text[progress.used] = '\0';
    con_print(progress.text);
    progress.used = 0;
}

// Counts run up one at a time: the next number's digits come from the last
// one's, carried in place, and any other number is written afresh.
void progress_count(PackProgress& progress, long value) {
    if (progress.used + PACK_PROGRESS_PIECE > PACK_PROGRESS_BYTES) progress_show(progress);
    if (progress.last >= 0 && value == progress.last + 1) {
        std::size_t k = progress.length;
        while (k > 0 && progress.digits[k - 1] == '9') progress.digits[--k] = '0';
        if (k > 0) {
            ++progress.digits[k - 1];
        } else {
            std::memmove(progress.digits + 1, progress.digits, progress.length++);
            progress.digits[0] = '1';
        }
    } else {
        char* end = std::to_chars(progress.digits, progress.digits + sizeof progress.digits, value).ptr;
        progress.length = static_cast<std::size_t>(end - progress.digits);
    }
    progress.last = value;
    // The whole digit buffer is copied, a fixed size, and only its digits
    // counted: the room for a piece is there, and what follows is written
    // over.
    char* at = progress.text + progress.used;
    *at++ = '\r';
    std::memcpy(at, progress.digits, sizeof progress.digits);
    progress.used += 1 + progress.length;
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

// The name of a file beside the table, the table's name with another
// extension (".OLD", ".NDX"), in the case of the table's own extension: the
// files a pack writes keep the letter case of the menu files here.
std::string sibling_name(const std::string& table, const char* extension) {
    return table.substr(0, table.size() - 4) + fold_like(extension, table.substr(table.size() - 3));
}

// Where the pack reads and writes. Without links these are the menu files'
// own names in the current folder.
struct PackFiles {
    std::string table;       // the menu table as packed: table_name, or the file its link leads to
    std::string folder;      // the folder of table, "." for the current one
    std::string new_table;   // NEWMENU.DBF in that folder
    std::string table_file;  // the menu table's own name, in the case its letters have here
    std::string old_table;   // the .OLD beside it, in the same case
    std::string index_file;  // the index's name, or one in the table's case when there is none
    FileOwner table_owner;   // owner, group and permissions of the menu table
    FileOwner index_owner;   // those of the old index, or of the table when there was none
    std::string table_head;  // the table's header as it was when the copy began
    uint64_t table_size;     // and the table's size in bytes then
};

// A failure of the copy: the menu files are untouched; the temporary table
// goes. The engine's code is printed when an engine call failed. Answers
// the run's status.
int copy_failed(const PackFiles& files, const char* what, const char* file, bool with_code = true) {
    int16_t code = _dbcerr;
    print_cant(what, file);
    if (with_code) print_code();
    file_delete(files.new_table.c_str());
    con_print("\r\nThe menu files are unchanged.\r\n");
    if (with_code && code == DBF_ERR_MARK_BYTE) print_repair_hint();
    return DRIVER_EXIT_COPY;
}

// A pack refused before it changed anything: why, and that nothing changed.
// Answers status.
int refuse(int status, const std::string& why, bool damaged = false) {
    con_print("\r\nCan't pack ");
    con_print(table_name);
    con_print(": ");
    con_print(why);
    con_print("\r\nThe menu files are unchanged.\r\n");
    if (damaged) print_repair_hint();  // how to go on with a damaged table
    return status;
}

// A failure of the swap. The temporary table goes: before the rename the
// menu table is still the table as it was, and after it no temporary is left.
// Answers the run's status.
int swap_failed(const PackFiles& files, const char* what, const char* from, const char* to) {
    print_cant(what, from);
    if (to) {
        con_print(" to ");
        con_print(to);
    }
    con_print(".\r\n");
    file_delete(files.new_table.c_str());
    return DRIVER_EXIT_SWAP;
}

// Ends a pack whose new index is not whole. What there is of it goes: with
// no index the list and delete commands refuse to run, where a part of one
// would hide submenus from them. Answers status.
int end_without_index(const PackFiles& files, int status) {
    // Closed first: a file still open cannot be deleted everywhere.
    if (menu_index) ndx_close(menu_index);
    menu_index = nullptr;
    file_delete(NEW_INDEX);
    file_delete(files.index_file.c_str());
    return status;
}

// The engine's code is printed when an engine call failed; a flush is the
// system's, and the code left from an earlier call would mislead. Answers
// the run's status.
int index_failed(const PackFiles& files, const char* what, const char* file, bool with_code = true) {
    print_cant(what, file);
    if (with_code) print_code();
    con_print("\r\nThe packed table is in place; run vantrel -r again to rebuild the index.\r\n");
    return end_without_index(files, DRIVER_EXIT_INDEX);
}

// The name of the .OLD table as messages give it: table_name with ".OLD".
std::string old_table_name() {
    std::string name(table_name);
    name.replace(name.size() - 4, 4, ".OLD");
    return name;
}

// The folder part of a path, up to its last '/' ("." for none), and the
// name after it.
void split_path(const std::string& path, std::string* folder, std::string* base) {
    std::size_t slash = path.rfind('/');
    *folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    *base = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_file(const FileId& a, const FileId& b) { return a.device == b.device && a.inode == b.inode; }

// Refuses a table that is itself one of the entries the pack removes or
// replaces: its .OLD, the temporary table, the index or the temporary
// index, as when MENU.DBF is a link to MENU.OLD. The pack works on those
// names without following links (each is removed or replaced, never
// written through), so a second name of the table among them, a link or a
// hard link, comes to no harm; the table itself, where its links lead,
// would be deleted or replaced by the pack's own steps. An entry is the
// table when it is the same file, in the same folder, under the same name
// but for the case of its letters. Answers DRIVER_EXIT_DONE to go on.
int refuse_table_among_its_files(const PackFiles& files) {
    std::string folder, base;
    split_path(files.table, &folder, &base);
    FileId table{}, table_folder{};
    if (file_id(files.table.c_str(), true, &table) != DOS_OK ||
        file_id(folder.c_str(), true, &table_folder) != DOS_OK)
        return DRIVER_EXIT_DONE;
    const std::pair<std::string, std::string> entries[] = {
        {files.old_table, old_table_name()},
        {files.new_table, NEW_TABLE},
        {files.index_file, index_name},
        {NEW_INDEX, NEW_INDEX},
    };
    for (const auto& [path, name] : entries) {
        std::string entry_folder, entry_base;
        split_path(path, &entry_folder, &entry_base);
        FileId entry{}, entry_dir{};
        if (file_id(path.c_str(), false, &entry) != DOS_OK || !same_file(entry, table) ||
            file_id(entry_folder.c_str(), true, &entry_dir) != DOS_OK ||
            !same_file(entry_dir, table_folder) || !text_equal_fold(entry_base, base))
            continue;
        return refuse(DRIVER_EXIT_SWAP,
                      std::string(table_name) + " and " + name +
                          " are one file (a link leads from\r\none to the other), and the pack would "
                          "remove it.");
    }
    return DRIVER_EXIT_DONE;
}

// The first bytes of the table and its size, for a check that it stays as
// it is: header_length bytes, the header with its field descriptors.
bool table_glance(const std::string& table, std::size_t header_length, std::string* head, uint64_t* size) {
    head->assign(header_length, '\0');
    std::size_t got = 0;
    if (file_peek(table.c_str(), head->data(), head->size(), &got, size) != DOS_OK) return false;
    head->resize(got);
    return true;
}

// Finds where the pack works and refuses, before anything changes, a table
// whose header disagrees with its file or a menu file no rename can replace.
// Answers DRIVER_EXIT_DONE to go on.
int pack_files(PackFiles& files) {
    char found[DOS_PATH_MAX];
    file_dos_name(table_name, found, sizeof found);
    files.table_file = found;
    file_dos_name(sibling_name(files.table_file, ".OLD").c_str(), found, sizeof found);
    files.old_table = found;
    if (file_dos_name(index_name, found, sizeof found) != DOS_OK)
        file_dos_name(sibling_name(files.table_file, ".NDX").c_str(), found, sizeof found);
    files.index_file = found;

    char target[DOS_PATH_MAX];
    std::size_t folder_length = 0;
    if (file_target(files.table_file.c_str(), target, sizeof target, &folder_length) != DOS_OK)
        return refuse(DRIVER_EXIT_COPY, "the file it names cannot be found.");
    files.table = target;
    files.folder = folder_length ? files.table.substr(0, folder_length) : ".";
    files.new_table = files.table.substr(0, folder_length) + NEW_TABLE;
    int status = refuse_table_among_its_files(files);
    if (status != DRIVER_EXIT_DONE) return status;

    DbfLayout layout{};
    uint64_t held = 0;
    int16_t sound = dbf_check(menu_table, &layout, &held);
    if (sound == DBC_DAMAGED) return refuse(DRIVER_EXIT_COPY, table_damage(_dbcerr, layout, held), true);
    if (sound != DBC_OK)
        return refuse(DRIVER_EXIT_COPY, "its size cannot be had: _dbcerr is " + std::to_string(_dbcerr));
    std::string misfit = menu_table_misfit(menu_table);
    if (!misfit.empty()) return refuse(DRIVER_EXIT_COPY, misfit);

    // The menu system may write the table while it is copied; what the
    // table is now is checked again before the swap.
    if (!table_glance(files.table, layout.header_length, &files.table_head, &files.table_size))
        return refuse(DRIVER_EXIT_COPY, "its header cannot be read.");

    if (file_replaceable(files.table.c_str()) != DOS_OK)
        return refuse(DRIVER_EXIT_SWAP,
                      "a rename in its folder cannot replace it (a file mounted over"
                      "\r\nits name, or on another file system than its folder).");
    int16_t index_there = file_replaceable(files.index_file.c_str());
    if (index_there != DOS_OK && index_there != DOS_NOT_FOUND)
        return refuse(DRIVER_EXIT_SWAP,
                      std::string("a rename cannot replace its index ") + index_name +
                          " (a file mounted over\r\nits name, or on another file system than its folder).");

    if (file_owner(files.table.c_str(), &files.table_owner) != DOS_OK)
        return refuse(DRIVER_EXIT_COPY, "its owner and permissions cannot be had.");
    if (file_owner(files.index_file.c_str(), &files.index_owner) != DOS_OK)
        files.index_owner = files.table_owner;
    return DRIVER_EXIT_DONE;
}

// The last checks before the swap, when the copy is whole and this run
// holds neither the table nor the index open any more: a refusal removes
// the temporary table and leaves the menu files as they were.
// - The table has the size and header it had when the copy began: a
//   record the menu system added meanwhile would be only in .OLD, which the
//   next pack replaces.
// - No other program holds the table or the index open where that keeps a
//   rename or a delete from replacing it (Windows): the swap would stop
//   half-way, with the old index gone.
// Then what deletes of earlier runs moved aside under the menu's names, and
// nothing holds any more, goes. Answers DRIVER_EXIT_DONE to go on.
int check_before_swap(PackFiles& files) {
    if (menu_index) ndx_close(menu_index);
    menu_index = nullptr;
    std::string head;
    uint64_t size = 0;
    if (!table_glance(files.table, files.table_head.size(), &head, &size) || head != files.table_head ||
        size != files.table_size) {
        file_delete(files.new_table.c_str());
        return refuse(DRIVER_EXIT_COPY,
                      "it changed while it was copied (another program wrote\r\nto it); "
                      "run vantrel -r again when the menu system is idle.");
    }
    const std::pair<std::string, std::string> held[] = {{files.table, table_name},
                                                        {files.index_file, index_name}};
    for (const auto& [path, name] : held) {
        if (file_in_use(path.c_str()) != DOS_SHARING_VIOLATION) continue;
        file_delete(files.new_table.c_str());
        return refuse(DRIVER_EXIT_SWAP, "another program holds " + name +
                                            " open, and a file held so\r\ncannot be replaced; "
                                            "run vantrel -r again when it has closed it.");
    }
    for (const std::string& name :
         {files.table_file, files.old_table, files.index_file, files.new_table, std::string(NEW_INDEX)})
        file_clear_aside(name.c_str());
    return DRIVER_EXIT_DONE;
}

// ---- the copy ------------------------------------------------------------

// Copies the live records of the menu table into the temporary table, in
// record order, and puts that table on the disk with the menu table's
// owner; the menu table is closed after. Fills the record buffer, which
// holds a record of either table. A failure removes the temporary table and
// leaves the menu files as they were. Answers DRIVER_EXIT_DONE to go on.
int pack_copy(const PackFiles& files, std::vector<uint8_t>& record) {
    const char* new_table_name = files.new_table.c_str();
    FieldDescriptor descriptors[DBF_MAX_FIELDS];
    uint16_t data_length = 0;
    uint8_t month, day, year, field_count = 0;
    dbf_info(menu_table, &data_length, &month, &day, &year, &field_count, descriptors);
    // The key is the record's first 9 bytes; the buffer holds a whole record
    // and never less than a key.
    record.assign(data_length > MENU_KEY_LENGTH ? data_length : MENU_KEY_LENGTH, ' ');

    // A temporary table that cannot be had (a full disk, a read-only
    // folder) is a failed pack like any other failure of the copy. It is a
    // new file of its own: a leftover under its name, even a link to the
    // menu table, is removed, never written through.
    // Byte 29 of the header names the code page of the table's text: the
    // packed copy keeps it, so that readers decode its names as before.
    uint8_t language_driver = files.table_head.size() > 29 ? static_cast<uint8_t>(files.table_head[29]) : 0;
    if (dbf_create(new_table_name, field_count, descriptors, language_driver) != DBC_OK)
        return copy_failed(files, "create temporary menu file", new_table_name);
    DbfHandle* new_table = nullptr;
    if (dbf_open(new_table_name, &new_table) != DBC_OK)
        return copy_failed(files, "open temporary menu file", new_table_name);
    if (!same_field_lengths(new_table, field_count, descriptors)) {
        dbf_close(new_table);
        return copy_failed(files, "give the temporary menu file the field lengths of", table_name, false);
    }
    // Both tables move in large windows and batches. Nothing waits in
    // either block yet, so the only refusal is for want of memory, and then
    // a table goes on with the block it had: slower, the same bytes.
    dbf_bulk(menu_table);
    dbf_bulk(new_table);

    PackProgress progress{};
    progress.last = -1;
    int32_t source = 1;
    int32_t target = 1;
    for (;; ++source) {
        uint8_t deleted = 0;
        int16_t status = dbf_read(menu_table, source, record.data(), &deleted);
        if (status == DBC_RANGE) break;
        if (status != DBC_OK) {
            int16_t code = _dbcerr;  // the read's, whatever the close sets
            progress_show(progress);
            dbf_close(new_table);
            _dbcerr = code;
            return copy_failed(files, "read menu file", table_name);
        }
        if (deleted) continue;
        progress_count(progress, target);
        if (dbf_add(new_table, target, record.data()) != DBC_OK) {
            progress_show(progress);
            dbf_close(new_table);
            return copy_failed(files, "write temporary menu file", new_table_name);
        }
        ++target;
    }
    progress_show(progress);
    dbf_close(menu_table);
    menu_table = nullptr;
    if (dbf_close(new_table) != DBC_OK)
        return copy_failed(files, "write temporary menu file", new_table_name);
    file_give_owner(new_table_name, &files.table_owner);
    if (file_sync(new_table_name) != DOS_OK)
        return copy_failed(files, "flush temporary menu file", new_table_name, false);
    return DRIVER_EXIT_DONE;
}

// ---- the swap ------------------------------------------------------------

// Puts the packed table in the menu table's place and opens it as the menu
// table. The old table keeps its place until the packed one takes it in a
// single rename, and keeps its .OLD name after. Answers DRIVER_EXIT_DONE to
// go on.
int pack_swap(const PackFiles& files) {
    const char* new_table_name = files.new_table.c_str();
    std::string old_name = old_table_name();
    int16_t code = file_delete(files.old_table.c_str());
    if (code != DOS_OK && code != DOS_NOT_FOUND)
        return swap_failed(files, "delete", old_name.c_str(), nullptr);
    if (file_link(files.table.c_str(), files.old_table.c_str()) != DOS_OK)
        return swap_failed(files, "keep the old table", table_name, old_name.c_str());
    // The old index goes before the packed table comes: an index beside the
    // packed table is always one built from it, or none. An old one left
    // there would point a list or a delete at the wrong records.
    code = file_delete(files.index_file.c_str());
    if (code != DOS_OK && code != DOS_NOT_FOUND) {
        con_print("\r\nCan't delete index file");
        con_print(index_name);
        con_print(".  It must be in the default directory!");
        file_delete(new_table_name);
        return DRIVER_EXIT_OLD_INDEX;
    }
    if (file_replace(new_table_name, files.table.c_str()) != DOS_OK)
        return swap_failed(files, "rename", new_table_name, table_name);
    if (file_sync(files.folder.c_str()) != DOS_OK)
        return swap_failed(files, "flush the directory of", table_name, nullptr);
    if (dbf_open(files.table.c_str(), &menu_table) != DBC_OK)
        return swap_failed(files, "open the packed table", table_name, nullptr);
    return DRIVER_EXIT_DONE;
}

// ---- the build -----------------------------------------------------------

// Builds the new index from the packed table, one key per record in record
// order, under a name of its own, and puts it on the disk. A failure leaves
// the packed table in place and no index beside it. record is the pack's
// record buffer. Answers DRIVER_EXIT_DONE to go on.
int pack_build(const PackFiles& files, std::vector<uint8_t>& record) {
    // A table opened again may have been replaced by another: the buffer
    // holds a whole record of the table as it is now.
    FieldDescriptor descriptors[DBF_MAX_FIELDS];
    uint16_t data_length = 0;
    uint8_t month, day, year, field_count = 0;
    dbf_info(menu_table, &data_length, &month, &day, &year, &field_count, descriptors);
    if (record.size() < data_length) record.resize(data_length, ' ');

    if (ndx_create(NEW_INDEX, MENU_KEY_FIELD, MENU_KEY_LENGTH, MENU_KEY_TYPE) != DBC_OK) {
        con_print("\r\n_dbcerr is ");
        print_number(_dbcerr);
        return end_without_index(files, DRIVER_EXIT_NEW_INDEX);
    }
    if (ndx_open(NEW_INDEX, &menu_index) != DBC_OK) {
        con_print("\nCan't open new index file.");
        return end_without_index(files, DRIVER_EXIT_OPEN_INDEX);
    }

    // The packed table is read in large windows, and the index keeps its
    // newest pages and its interior pages in a store of fixed size; either
    // refused for want of memory, the build goes on without it.
    dbf_bulk(menu_table);
    ndx_bulk(menu_index);

    con_print("\r\n\trecords indexed");
    PackProgress progress{};
    progress.last = -1;
    for (int32_t recno = 1;; ++recno) {
        uint8_t deleted = 0;
        int16_t status = dbf_read(menu_table, recno, record.data(), &deleted);
        if (status == DBC_RANGE) break;
        if (status != DBC_OK) {
            progress_show(progress);
            return index_failed(files, "read menu file", table_name);
        }
        progress_count(progress, recno);
        if (ndx_add(menu_index, record.data(), recno) != DBC_OK) {
            progress_show(progress);
            return index_failed(files, "add a key to index file", index_name);
        }
    }
    progress_show(progress);
    int16_t closed = ndx_close(menu_index);
    menu_index = nullptr;  // released, whatever the close answered
    if (closed != DBC_OK) return index_failed(files, "write index file", index_name);
    file_give_owner(NEW_INDEX, &files.index_owner);
    if (file_sync(NEW_INDEX) != DOS_OK) return index_failed(files, "flush index file", index_name, false);
    return DRIVER_EXIT_DONE;
}

// Gives the built index the index's name. Answers DRIVER_EXIT_DONE to go on.
int pack_place(const PackFiles& files) {
    if (file_replace(NEW_INDEX, files.index_file.c_str()) != DOS_OK) {
        print_cant("rename", NEW_INDEX);
        con_print(" to ");
        con_print(index_name);
        con_print(".");
        con_print("\r\nThe packed table is in place; run vantrel -r again to rebuild the index.\r\n");
        return end_without_index(files, DRIVER_EXIT_INDEX);
    }
    if (file_sync(".") != DOS_OK) return index_failed(files, "flush index file", index_name, false);
    return DRIVER_EXIT_DONE;
}

// What a build reads of the packed table: the records its header counted
// when it was opened, and the file's size then.
struct TableExtent {
    uint32_t record_count;
    uint64_t file_size;
};

TableExtent table_extent() {
    DbfLayout layout{};
    dbf_layout(menu_table, &layout);
    return {layout.record_count, layout.file_size};
}

// True when the file under the table's name still has the record count and
// the size the build read: every record of it has its key.
bool table_holds(const PackFiles& files, const TableExtent& read) {
    std::string head;
    uint64_t size = 0;
    if (!table_glance(files.table, 8, &head, &size) || head.size() < 8) return false;
    uint32_t count = 0;
    for (int k = 7; k >= 4; --k) count = count << 8 | static_cast<uint8_t>(head[static_cast<std::size_t>(k)]);
    return count == read.record_count && size == read.file_size;
}

// The builds a pack makes while the menu system keeps adding records.
constexpr int PACK_BUILDS = 3;

// Builds the index until a whole build has every record of the table: the
// menu system may append to the table while its index is built, with no
// index beside the table to take the key. The table is looked at once the
// index is on the disk, and again once it has taken the index's name, so
// that nothing added before the index was in place goes unseen; a record
// added after that finds the index there. A table that changed is opened
// again, for the count its header has now, and indexed again. Answers
// DRIVER_EXIT_DONE when the index is in place.
int pack_index(const PackFiles& files, std::vector<uint8_t>& record) {
    for (int build = 1;; ++build) {
        TableExtent read = table_extent();
        int status = pack_build(files, record);
        if (status != DRIVER_EXIT_DONE) return status;
        bool whole = table_holds(files, read);
        if (whole) {
            if (pack_placing_hook) pack_placing_hook();
            status = pack_place(files);
            if (status != DRIVER_EXIT_DONE) return status;
            whole = table_holds(files, read);
            // An index that lacks a record does not stay beside the table
            // while the next one is built.
            if (!whole) file_delete(files.index_file.c_str());
        }
        if (whole) return DRIVER_EXIT_DONE;
        if (build == PACK_BUILDS) {
            print_cant("build index file", index_name);
            con_print(": ");
            con_print(table_name);
            con_print(" changed while its index was built\r\n(another program wrote to it).");
            con_print("\r\nThe packed table is in place; run vantrel -r again to rebuild the index.\r\n");
            return end_without_index(files, DRIVER_EXIT_INDEX);
        }
        con_print("\r\n");
        con_print(table_name);
        con_print(" changed while its index was built; indexing it again.");
        dbf_close(menu_table);
        menu_table = nullptr;
        if (dbf_open(files.table.c_str(), &menu_table) != DBC_OK)
            return index_failed(files, "open the packed table", table_name);
    }
}

}  // namespace

int pack_and_reindex(const std::string&) {
    con_print("\nReindexing and packing menu file ");
    con_print(table_name);
    con_print("\r\n\trecords copied");

    PackFiles files{};
    std::vector<uint8_t> record;
    int status = pack_files(files);
    if (status == DRIVER_EXIT_DONE) status = pack_copy(files, record);
    if (status == DRIVER_EXIT_DONE) status = check_before_swap(files);
    if (status != DRIVER_EXIT_DONE) return status;
    con_print("\r\n\nCreating new index file.");
    status = pack_swap(files);
    if (status == DRIVER_EXIT_DONE) status = pack_index(files, record);
    if (status != DRIVER_EXIT_DONE) return status;
    dbf_close(menu_table);

    con_print("\r\n\nFile packed and reindexed without error.  Your old Talverin");
    con_print("\r\ndata file has been renamed ");
    con_print(old_table_name());
    con_print("; delete it if you wish.\r\n\n");
    return DRIVER_EXIT_DONE;
}

}  // namespace vantrel
