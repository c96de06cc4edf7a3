// The list and delete commands. Both walk the menu index, whose keys are a
// submenu name followed by one distinguishing character.
//
// Names may extend one another (TOOLS and TOOLS2): the keys of TOOLS2 then
// sort among those of TOOLS, so neither a fixed count of keys nor the first
// key that names something else ends a submenu. What holds instead: every
// key that begins with a name lies in one unbroken run of the index, which
// holds that name's keys and the keys of the names that extend it. The
// names whose runs are open around a key are prefixes of that key, at most
// one of each length, so a walk keeps at most MENU_OPEN_NAMES of them.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/fold.h"
#include "driver/console.h"
#include "driver/driver.h"

namespace vantrel {

namespace {

constexpr int MENU_OPEN_NAMES = SUBMENU_NAME_MAX + 1;  // names of lengths 0 to 8
constexpr int KEY_BUFFER = 256;                        // room for any key length of an index

// The length of a key's submenu name: its first 9 characters up to a zero
// byte, trailing spaces dropped, then its distinguishing character
// dropped. A blank key and a key of one character name the empty name.
// The name is the key's first bytes of that length.
std::size_t key_name_length(const uint8_t* key) {
    std::size_t n = strnlen(reinterpret_cast<const char*>(key), MENU_KEY_LENGTH);
    while (n > 0 && key[n - 1] == ' ') --n;
    return n > 0 ? n - 1 : 0;
}

// A submenu name as the listing keeps it, without a string of its own.
struct MenuName {
    uint8_t bytes[SUBMENU_NAME_MAX];  // the name's characters
    std::size_t length;               // how many, 0 to 8
};

MenuName key_name(const uint8_t* key) {
    MenuName name{};
    name.length = key_name_length(key);
    std::memcpy(name.bytes, key, name.length);
    return name;
}

// True when the key's first bytes are the name's, exactly; a name holds no
// zero byte, so a key cut short by one never begins with it.
bool key_begins_with(const uint8_t* key, const MenuName& name) {
    return std::memcmp(key, name.bytes, name.length) == 0;
}

// True when the key names exactly this name.
bool key_names(const uint8_t* key, const MenuName& name) {
    return key_name_length(key) == name.length && key_begins_with(key, name);
}

bool same_name(const MenuName& a, const MenuName& b) {
    return a.length == b.length && std::memcmp(a.bytes, b.bytes, a.length) == 0;
}

// True when the key names the name given with the letters A to Z folded.
bool key_names_fold(const uint8_t* key, const std::string& name) {
    return key_name_length(key) == name.size() &&
           text_equal_fold(reinterpret_cast<const char*>(key), name.size(), name.data(), name.size());
}

// A record buffer that fits the open table's records, whatever their length.
std::vector<uint8_t> record_buffer(DbfHandle* table) {
    uint16_t data_length = 0;
    uint8_t month, day, year, fields;
    FieldDescriptor descriptors[DBF_MAX_FIELDS];
    dbf_info(table, &data_length, &month, &day, &year, &fields, descriptors);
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

// ---- the walk -------------------------------------------------------------

// A walk over the menu index that may step back to a key it passed. It
// counts keys by their place in index order, so a stretch walked twice
// counts once against the bound. In a sound index no key is walked more
// than once for each name open around it and once more; the steps are
// bounded by that too, so that an index out of order, which could send
// the walk back again and again, cannot keep it going.
struct MenuWalk {
    NdxHandle* index;             // the menu index, which the walk steps through
    uint8_t key[KEY_BUFFER + 1];  // the current key, as ndx_next delivered it
    uint32_t recno;               // its record number
    uint64_t place;               // its place in index order, from 1
    uint64_t furthest;            // the furthest place reached
    uint64_t bound;               // the table's record count
    uint64_t steps;               // keys delivered, walked again or not
};

// Puts the walk before its first key, its counts at 0.
void walk_reset(MenuWalk& w) {
    w.place = 0;
    w.furthest = 0;
    w.steps = 0;
}

// A walk of the index bounded by the given record count.
void walk_bounded(MenuWalk& w, NdxHandle* index, uint64_t bound) {
    w.index = index;
    std::memset(w.key, 0, sizeof w.key);
    w.recno = 0;
    walk_reset(w);
    w.bound = bound;
}

// A walk bounded by the table's record count, which the table's check
// found to be the records the file holds.
void walk_start(MenuWalk& w, DbfHandle* table, NdxHandle* index) {
    DbfLayout layout{};
    dbf_layout(table, &layout);
    walk_bounded(w, index, layout.record_count);
}

int16_t walk_next(MenuWalk& w) {
    int16_t status = ndx_next(w.index, w.key, &w.recno);
    if (status != DBC_OK) return status;
    if (++w.place > w.furthest) w.furthest = w.place;
    if (++w.steps > (w.bound + 1) * (MENU_OPEN_NAMES + 1)) return SUBMENU_WALK_BEYOND;
    return w.furthest > w.bound ? SUBMENU_WALK_BEYOND : DBC_OK;
}

// Back on a key passed before, at the given place: the first of its equal
// keys, which is where ndx_find comes to rest.
int16_t walk_back(MenuWalk& w, const uint8_t* key, uint64_t place) {
    int16_t status = ndx_find(w.index, key, &w.recno);
    if (status != DBC_OK) return status == DBC_INEXACT || status == DBC_NO_KEY ? DBC_FAILED : status;
    ndx_key(w.index, w.key, &w.recno);
    w.place = place;
    return DBC_OK;
}

// The walk's ordinary ends: no further key, and the empty root page of an
// empty index.
bool walk_ended(int16_t status) { return status == DBC_NO_KEY || status == DBC_EMPTY_PAGE; }

// Says why a walk ended early.
void print_walk_failure(int16_t status) {
    if (status == SUBMENU_WALK_BEYOND) {
        con_print("\r\nCan't read index file ");
        con_print(index_name);
        con_print(": it gives more keys than ");
        con_print(table_name);
        con_print(" has records");
    } else {
        print_failure("read index file ", index_name);
    }
}

// An index holds one key per record. When a whole walk of it met fewer
// keys than the table holds records (another program added records without
// their keys), says so in two lines and answers true.
bool report_missing_keys(uint64_t keys, uint64_t records) {
    if (keys >= records) return false;
    con_print("\r\n");
    con_print(index_name);
    con_print(" holds ");
    con_print(std::to_string(keys));
    con_print(" keys for the ");
    con_print(std::to_string(records));
    con_print(" records of ");
    con_print(table_name);
    con_print(":\r\nthe index does not fit the table: run vantrel -r\r\n");
    return true;
}

// What the record under a key is to the key.
enum KeyedRecord : uint8_t {
    KEYED_HOLDS,       // the record holds the key
    KEYED_UNREADABLE,  // the record cannot be read: _dbcerr says why
    KEYED_MISFIT,      // no such record, or it holds another key
};

// What a read of the record under a key, answering status into record,
// makes of the record against the key: an index that does not fit the
// table (another program packed it) must not have its records listed or
// marked.
KeyedRecord keyed_verdict(int16_t status, const std::vector<uint8_t>& record, const uint8_t* key) {
    if (status != DBC_OK && status != DBC_RANGE) return KEYED_UNREADABLE;
    if (status == DBC_OK && record.size() > MENU_KEY_LENGTH &&
        std::memcmp(record.data(), key, MENU_KEY_LENGTH) == 0)
        return KEYED_HOLDS;
    return KEYED_MISFIT;
}

// Reads the record under a key, with its deletion mark, and checks it
// against the key.
KeyedRecord read_keyed(DbfHandle* table, uint32_t recno, const uint8_t* key, std::vector<uint8_t>& record,
                       uint8_t* deleted) {
    return keyed_verdict(dbf_read(table, static_cast<int32_t>(recno), record.data(), deleted), record, key);
}

// Says that a record of the menu table cannot be read, with _dbcerr, and
// how to go on when its mark is damaged.
void print_unreadable_record() {
    int16_t code = _dbcerr;
    print_failure("read menu file ", table_name);
    con_print("\r\n");
    if (code == DBF_ERR_MARK_BYTE) print_repair_hint();
}

// ---- names open around the walk's key ---------------------------------------

// The names listed whose runs may still hold the walk's key; all are
// prefixes of it, so there are never more than MENU_OPEN_NAMES.
struct OpenNames {
    MenuName names[MENU_OPEN_NAMES];
    int count;
};

// Drops the names the key does not begin with: their runs are over.
void open_names_follow(OpenNames& open, const uint8_t* key) {
    int kept = 0;
    for (int i = 0; i < open.count; ++i)
        if (key_begins_with(key, open.names[i])) open.names[kept++] = open.names[i];
    open.count = kept;
}

bool open_names_hold(const OpenNames& open, const MenuName& name) {
    for (int i = 0; i < open.count; ++i)
        if (same_name(open.names[i], name)) return true;
    return false;
}

// Only a prefix of the walk's key is added, and each at most once, so the
// room always suffices.
void open_names_add(OpenNames& open, const MenuName& name) {
    if (open.count < MENU_OPEN_NAMES) open.names[open.count++] = name;
}

// ---- the records of a stretch of the listing ---------------------------------

// The listing walks a stretch of names in index order, then reads the
// records under their last keys in record-number order, so that records
// near one another in the file come in one read, and then prints the
// stretch in index order. Each record's verdict is kept as a read of it in
// index order would give it, so the output is the same, failures included.
constexpr int LIST_STRETCH = 2048;      // names walked before their records are read
constexpr uint16_t LIST_BLOCK = 32768;  // the table's block for the listing

struct ListedName {
    uint8_t last_key[MENU_KEY_LENGTH];  // the name's last key, which begins with the name
    uint8_t name_length;                // the name's length
    uint8_t deleted;                    // the record's mark, when it holds the key
    KeyedRecord kept;                   // what the record under the last key is to it
    uint32_t recno;                     // the record under the last key
    int16_t code;                       // _dbcerr of a record that cannot be read
};

struct ListStretch {
    std::vector<ListedName> names;  // in index order
    std::vector<uint64_t> order;    // record number and place in names, sorted
};

// Reads the records of the stretch in record-number order; a read that
// loads a window reaches on to the furthest record of the stretch the
// table's block holds from there.
void stretch_read(ListStretch& stretch, DbfHandle* table, std::vector<uint8_t>& record) {
    stretch.order.clear();
    for (std::size_t i = 0; i < stretch.names.size(); ++i)
        stretch.order.push_back(static_cast<uint64_t>(stretch.names[i].recno) << 32 | i);
    std::sort(stretch.order.begin(), stretch.order.end());
    uint64_t reach = LIST_BLOCK / record.size();  // records a window holds, the mark byte included
    std::size_t furthest = 0;
    for (std::size_t k = 0; k < stretch.order.size(); ++k) {
        ListedName& listed = stretch.names[stretch.order[k] & 0xFFFFFFFFu];
        if (furthest < k) furthest = k;
        while (furthest + 1 < stretch.order.size() &&
               (stretch.order[furthest + 1] >> 32) - listed.recno < reach)
            ++furthest;
        int32_t last = static_cast<int32_t>(stretch.order[furthest] >> 32);
        int16_t status =
            dbf_read_to(table, static_cast<int32_t>(listed.recno), last, record.data(), &listed.deleted);
        listed.code = _dbcerr;
        listed.kept = keyed_verdict(status, record, listed.last_key);
    }
}

// Reads the stretch's records and prints its names in index order, each
// with its mark; at a record that does not hold its key, or cannot be
// read, says so instead and answers false. The stretch is left empty.
bool stretch_list(ListStretch& stretch, std::vector<uint8_t>& record) {
    stretch_read(stretch, menu_table, record);
    for (const ListedName& listed : stretch.names) {
        if (listed.kept == KEYED_UNREADABLE) {
            _dbcerr = listed.code;
            print_unreadable_record();
            return false;
        }
        if (listed.kept == KEYED_MISFIT) {
            con_print("\r\nRecord ");
            con_print(std::to_string(listed.recno));
            con_print(" of ");
            con_print(table_name);
            con_print(" does not hold the key ");
            con_print(index_name);
            con_print(" gives it:\r\nthe index does not fit the table: run vantrel -r\r\n");
            return false;
        }
        con_print("\r\n\t");
        con_print_data(reinterpret_cast<const char*>(listed.last_key), listed.name_length);
        if (listed.deleted == 1) con_print("\t(* Deleted *)");
    }
    stretch.names.clear();
    return true;
}

}  // namespace

int finish_command() {
    con_print("\r\n");
    ndx_close(menu_index);
    return dbf_close(menu_table);
}

// Lists each name once, at its first key, with the mark of the record under
// its last key. From a name's first key the walk reads on to the end of the
// name's run to find that last key. When the run held keys of other names
// (names that extend this one) the walk goes back to the name's first key
// and walks the run again for them; otherwise it goes on from where it is.
int list_submenus(const std::string&) {
    con_print("\r\nSubmenus are:");
    std::vector<uint8_t> record = record_buffer(menu_table);
    dbf_block(menu_table, LIST_BLOCK);
    con_hold();
    ListStretch stretch;
    stretch.names.reserve(LIST_STRETCH);
    stretch.order.reserve(LIST_STRETCH);
    MenuWalk w;
    walk_start(w, menu_table, menu_index);
    OpenNames open{};
    open.count = 0;
    uint8_t first[KEY_BUFFER + 1] = {};
    ndx_first(menu_index);
    int16_t status = walk_next(w);
    while (status == DBC_OK) {
        MenuName name = key_name(w.key);
        open_names_follow(open, w.key);
        if (open_names_hold(open, name)) {
            status = walk_next(w);
            continue;
        }
        std::memcpy(first, w.key, sizeof first);
        uint64_t first_place = w.place;
        uint8_t last_key[MENU_KEY_LENGTH];
        std::memcpy(last_key, w.key, MENU_KEY_LENGTH);
        uint32_t last_recno = w.recno;
        bool others = false;
        while ((status = walk_next(w)) == DBC_OK && key_begins_with(w.key, name)) {
            if (key_names(w.key, name)) {
                std::memcpy(last_key, w.key, MENU_KEY_LENGTH);
                last_recno = w.recno;
            } else {
                others = true;
            }
        }
        if (status != DBC_OK && status != DBC_NO_KEY) break;
        ListedName listed{};
        std::memcpy(listed.last_key, last_key, MENU_KEY_LENGTH);
        listed.name_length = static_cast<uint8_t>(name.length);
        listed.recno = last_recno;
        stretch.names.push_back(listed);
        if (stretch.names.size() == LIST_STRETCH && !stretch_list(stretch, record))
            return DRIVER_EXIT_UNREADABLE;
        if (others) {
            open_names_add(open, name);
            status = walk_back(w, first, first_place);
            if (status == DBC_OK) status = walk_next(w);
        }
    }
    if (!stretch_list(stretch, record)) return DRIVER_EXIT_UNREADABLE;
    // Any other end is a damaged or unreadable index, and a listing cut
    // short by it must not pass for the whole menu; nor may a listing that
    // missed records which have no keys.
    bool failed = !walk_ended(status);
    if (failed) {
        print_walk_failure(status);
        con_print("\r\nThe listing is not complete.  Run vantrel -r to rebuild the index.\r\n");
    }
    if (failed || report_missing_keys(w.furthest, w.bound)) {
        ndx_close(menu_index);
        dbf_close(menu_table);
        return DRIVER_EXIT_UNREADABLE;
    }
    return finish_command();
}

namespace {

// The walk's failure, or DBC_OK when the walk is on a key or at one of its
// ordinary ends.
int16_t walk_failure(int16_t status) { return status == DBC_OK || walk_ended(status) ? DBC_OK : status; }

// Puts the walk on the first key not less than the search key, counted as
// its first place; DBC_OK when there is such a key.
int16_t walk_from(MenuWalk& w, const uint8_t* search) {
    walk_reset(w);
    int16_t status = ndx_find(w.index, search, &w.recno);
    if (status != DBC_OK && status != DBC_INEXACT) return status;
    ndx_key(w.index, w.key, &w.recno);
    w.place = w.furthest = w.steps = 1;
    return DBC_OK;
}

// The submenu a typed name stands for: the first name in index order that
// equals it with the letters A to Z folded, spelt as it is stored. In byte
// order every spelling that differs from the name in letter case alone
// lies between the name in capitals and the name in small letters, which
// sort above capitals, so the walk starts at the one and ends past the
// other. Sets *matched when a name matches; answers the walk's failure.
int16_t find_spelling(MenuWalk& w, const std::string& name, MenuName* spelling, bool* matched) {
    *matched = false;
    uint8_t lowest[KEY_BUFFER + 1] = {};
    uint8_t highest[SUBMENU_NAME_MAX] = {};
    for (std::size_t i = 0; i < name.size(); ++i) {
        lowest[i] = static_cast<uint8_t>(fold_upper(name[i]));
        highest[i] = static_cast<uint8_t>(fold_lower(name[i]));
    }
    int16_t status = walk_from(w, lowest);
    while (status == DBC_OK && std::memcmp(w.key, highest, name.size()) <= 0) {
        if (key_names_fold(w.key, name)) {
            *spelling = key_name(w.key);
            *matched = true;
            return DBC_OK;
        }
        status = walk_next(w);
    }
    return walk_failure(status);
}

// Walks the run of keys that begin with the submenu's name, from the first
// key not less than it, and calls each for every key that names exactly
// that submenu: its own keys, wherever they fall among the keys of names
// that extend it. Sets *found to the number of those keys; the walk stops
// where each answers false. Answers the walk's failure.
template <typename Each>
int16_t walk_submenu(MenuWalk& w, const MenuName& name, uint64_t* found, Each each) {
    uint8_t search[KEY_BUFFER + 1] = {};
    std::memcpy(search, name.bytes, name.length);
    int16_t status = walk_from(w, search);
    *found = 0;
    while (status == DBC_OK && key_begins_with(w.key, name)) {
        if (key_names(w.key, name)) {
            ++*found;
            if (!each(w)) return DBC_OK;
        }
        status = walk_next(w);
    }
    return walk_failure(status);
}

// Walks the whole index once, so that the walk's furthest place is the
// number of its keys. Answers the walk's failure.
int16_t walk_whole(MenuWalk& w) {
    walk_reset(w);
    ndx_first(w.index);
    int16_t status = walk_next(w);
    while (status == DBC_OK) status = walk_next(w);
    return walk_failure(status);
}

SubmenuEnd scan_index_failed(SubmenuScan& scan, int16_t status) {
    scan.status = status;
    scan.code = _dbcerr;
    return scan.end = SUBMENU_INDEX_FAILED;
}

MenuName scan_spelling(const SubmenuScan& scan) {
    MenuName name{};
    name.length = scan.spelling.size() < SUBMENU_NAME_MAX ? scan.spelling.size() : SUBMENU_NAME_MAX;
    std::memcpy(name.bytes, scan.spelling.data(), name.length);
    return name;
}

}  // namespace

// Only a name not found costs a walk of the whole index, which tells
// whether the index lacks keys of records the name might be among.
SubmenuEnd submenu_check(SubmenuScan& scan, const std::string& name) {
    std::vector<uint8_t> record = record_buffer(scan.table);
    MenuWalk w;
    walk_start(w, scan.table, scan.index);
    scan.records = w.bound;
    scan.spelling.clear();
    scan.found = scan.deleted = scan.keys = 0;
    scan.status = DBC_OK;
    scan.code = 0;
    scan.recno = 0;
    scan.end = SUBMENU_DONE;
    MenuName spelling{};
    bool matched = false;
    int16_t status = find_spelling(w, name, &spelling, &matched);
    if (status != DBC_OK) return scan_index_failed(scan, status);
    if (matched) {
        status = walk_submenu(w, spelling, &scan.found, [&](const MenuWalk& at) {
            uint8_t deleted = 0;
            KeyedRecord kept = read_keyed(scan.table, at.recno, at.key, record, &deleted);
            if (kept == KEYED_HOLDS) {
                if (deleted == 1) ++scan.deleted;
                return true;
            }
            scan.recno = at.recno;
            scan.code = _dbcerr;
            scan.end = kept == KEYED_UNREADABLE ? SUBMENU_READ_FAILED : SUBMENU_MISFIT;
            return false;
        });
        if (scan.end != SUBMENU_DONE) return scan.end;
        if (status != DBC_OK) return scan_index_failed(scan, status);
        scan.spelling.assign(reinterpret_cast<const char*>(spelling.bytes), spelling.length);
    }
    if (scan.found == 0) {
        status = walk_whole(w);
        if (status != DBC_OK) return scan_index_failed(scan, status);
        scan.keys = w.furthest;
        return scan.end = SUBMENU_NOT_FOUND;
    }
    return scan.end = SUBMENU_DONE;
}

// Walks the same keys as the check, so that the memory is the same
// whatever the submenu holds. After a failed mark the walk goes on to its
// end without marking: the index's failure, if any, is the one reported.
SubmenuEnd submenu_mark(SubmenuScan& scan, int16_t (*mark)(DbfHandle* table, int32_t recno)) {
    MenuWalk w;
    walk_bounded(w, scan.index, scan.records);
    int16_t failed = DBC_OK;
    uint64_t found = 0;
    int16_t status = walk_submenu(w, scan_spelling(scan), &found, [&](const MenuWalk& at) {
        if (failed == DBC_OK) {
            failed = mark(scan.table, static_cast<int32_t>(at.recno));
            if (failed != DBC_OK) {
                scan.code = _dbcerr;
                scan.recno = at.recno;
            }
        }
        return true;
    });
    if (status != DBC_OK) return scan_index_failed(scan, status);
    if (failed != DBC_OK) {
        scan.status = failed;
        return scan.end = SUBMENU_MARK_FAILED;
    }
    return scan.end = SUBMENU_DONE;
}

namespace {

// Says why the walk of the submenu's keys failed; answers the run's status.
int submenu_walk_failed(const SubmenuScan& scan) {
    print_walk_failure(scan.status);
    con_print("\r\n");
    return DRIVER_EXIT_UNREADABLE;
}

}  // namespace

// Finds the submenu the name stands for and checks each of its records
// against its key, asks once, then walks the same keys again to mark them.
int delete_submenu(const std::string& submenu_name) {
    if (text_equal_fold(submenu_name, "MAIN")) {
        con_print("\r\nCan't delete the Main Menu!");
        return DRIVER_EXIT_REFUSED;
    }

    SubmenuScan scan{};
    scan.table = menu_table;
    scan.index = menu_index;
    switch (submenu_check(scan, submenu_name)) {
        case SUBMENU_DONE: break;
        case SUBMENU_INDEX_FAILED: return submenu_walk_failed(scan);
        case SUBMENU_READ_FAILED: print_unreadable_record(); return DRIVER_EXIT_UNREADABLE;
        case SUBMENU_MISFIT:
            con_print("\r\nThe index ");
            con_print(index_name);
            con_print(" does not fit the table ");
            con_print(table_name);
            con_print(": record ");
            con_print(std::to_string(scan.recno));
            con_print(" does not hold the key the index gives it.");
            con_print("\r\nNothing was marked.  Run vantrel -r to rebuild the index.\r\n");
            return DRIVER_EXIT_REFUSED;
        default:  // SUBMENU_NOT_FOUND, the one other end of a check
            con_print("There is no submenu called ");
            con_print_data(submenu_name);
            con_print(" in ");
            con_print(table_name);
            con_print("\n");
            report_missing_keys(scan.keys, scan.records);
            return DRIVER_EXIT_REFUSED;
    }

    con_print("\nEnter Y to DELETE the submenu named ");
    con_print_data(submenu_name);
    con_print(": ");
    int answer = read_char();
    if (answer < 0 || fold_upper(static_cast<char>(answer)) != 'Y') return DRIVER_EXIT_DONE;

    SubmenuEnd marked = submenu_mark(scan, dbf_delete);
    if (marked == SUBMENU_INDEX_FAILED) return submenu_walk_failed(scan);
    if (marked != SUBMENU_DONE) {
        print_failure("mark the submenu's records deleted in ", table_name);
        con_print("\r\n");
        ndx_close(menu_index);
        dbf_close(menu_table);
        return DRIVER_EXIT_REFUSED;
    }
    con_print("\r\nSubmenu has been deleted.  Now you must REINDEX and pack the file");
    con_print("\r\nby running vantrel -r.");
    return finish_command();
}

}  // namespace vantrel
