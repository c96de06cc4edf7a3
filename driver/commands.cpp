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
#include <cstring>
#include <string>
#include <vector>

#include "common/fold.h"
#include "driver/console.h"
#include "driver/driver.h"

namespace vantrel {

namespace {

constexpr int SUBMENU_NAME_MAX = 8;                    // longest submenu name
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

// ---- the walk -------------------------------------------------------------

// Beyond the ends of ndx_next: the walk has delivered more keys than the
// table has records, which a sound index never does (one key per record).
constexpr int16_t MENU_WALK_BEYOND = -1;

// A walk over the menu index that may step back to a key it passed. It
// counts keys by their place in index order, so a stretch walked twice
// counts once against the bound. In a sound index no key is walked more
// than once for each name open around it and once more; the steps are
// bounded by that too, so that an index out of order, which could send
// the walk back again and again, cannot keep it going.
struct MenuWalk {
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

// A walk bounded by the table's record count, which start-up found to be
// the records the file holds.
void walk_start(MenuWalk& w) {
    std::memset(w.key, 0, sizeof w.key);
    w.recno = 0;
    walk_reset(w);
    DbfLayout layout{};
    dbf_layout(menu_table, &layout);
    w.bound = layout.record_count;
}

int16_t walk_next(MenuWalk& w) {
    int16_t status = ndx_next(menu_index, w.key, &w.recno);
    if (status != DBC_OK) return status;
    if (++w.place > w.furthest) w.furthest = w.place;
    if (++w.steps > (w.bound + 1) * (MENU_OPEN_NAMES + 1)) return MENU_WALK_BEYOND;
    return w.furthest > w.bound ? MENU_WALK_BEYOND : DBC_OK;
}

// Back on a key passed before, at the given place: the first of its equal
// keys, which is where ndx_find comes to rest.
int16_t walk_back(MenuWalk& w, const uint8_t* key, uint64_t place) {
    int16_t status = ndx_find(menu_index, key, &w.recno);
    if (status != DBC_OK) return status == DBC_INEXACT || status == DBC_NO_KEY ? DBC_FAILED : status;
    ndx_key(menu_index, w.key, &w.recno);
    w.place = place;
    return DBC_OK;
}

// The walk's ordinary ends: no further key, and the empty root page of an
// empty index.
bool walk_ended(int16_t status) { return status == DBC_NO_KEY || status == DBC_EMPTY_PAGE; }

// Says why a walk ended early.
void print_walk_failure(int16_t status) {
    if (status == MENU_WALK_BEYOND) {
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
bool report_missing_keys(const MenuWalk& w) {
    if (w.furthest >= w.bound) return false;
    con_print("\r\n");
    con_print(index_name);
    con_print(" holds ");
    con_print(std::to_string(w.furthest));
    con_print(" keys for the ");
    con_print(std::to_string(w.bound));
    con_print(" records of ");
    con_print(table_name);
    con_print(":\r\nthe index does not fit the table: run vantrel -r\r\n");
    return true;
}

// The record under a key, checked against it. 0 when the record holds the
// key; otherwise the run ends with what went wrong: a record that cannot be
// read, or an index that does not fit the table (another program packed
// it), whose records must not be listed or marked.
void read_keyed_record(uint32_t recno, const uint8_t* key, std::vector<uint8_t>& record, uint8_t* deleted,
                       bool listing) {
    int16_t status = dbf_read(menu_table, static_cast<int32_t>(recno), record.data(), deleted);
    if (status != DBC_OK && status != DBC_RANGE) {
        int16_t code = _dbcerr;
        print_failure("read menu file ", table_name);
        con_print("\r\n");
        if (code == DBF_ERR_MARK_BYTE) print_repair_hint();
        driver_exit(DRIVER_EXIT_UNREADABLE);
    }
    if (status == DBC_OK && record.size() > MENU_KEY_LENGTH &&
        std::memcmp(record.data(), key, MENU_KEY_LENGTH) == 0)
        return;
    if (listing) {
        con_print("\r\nRecord ");
        con_print(std::to_string(recno));
        con_print(" of ");
        con_print(table_name);
        con_print(" does not hold the key ");
        con_print(index_name);
        con_print(" gives it:\r\nthe index does not fit the table: run vantrel -r\r\n");
        driver_exit(DRIVER_EXIT_UNREADABLE);
    }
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

}  // namespace

void finish_command() {
    con_print("\r\n");
    ndx_close(menu_index);
    driver_exit(dbf_close(menu_table));
}

// Lists each name once, at its first key, with the mark of the record under
// its last key. From a name's first key the walk reads on to the end of the
// name's run to find that last key. When the run held keys of other names
// (names that extend this one) the walk goes back to the name's first key
// and walks the run again for them; otherwise it goes on from where it is.
void list_submenus() {
    con_print("\r\nSubmenus are:");
    std::vector<uint8_t> record = record_buffer();
    MenuWalk w;
    walk_start(w);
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
        uint8_t deleted = 0;
        read_keyed_record(last_recno, last_key, record, &deleted, true);
        con_print("\r\n\t");
        con_print_data(reinterpret_cast<const char*>(name.bytes), name.length);
        if (deleted == 1) con_print("\t(* Deleted *)");
        if (others) {
            open_names_add(open, name);
            status = walk_back(w, first, first_place);
            if (status == DBC_OK) status = walk_next(w);
        }
    }
    // Any other end is a damaged or unreadable index, and a listing cut
    // short by it must not pass for the whole menu; nor may a listing that
    // missed records which have no keys.
    bool failed = !walk_ended(status);
    if (failed) {
        print_walk_failure(status);
        con_print("\r\nThe listing is not complete.  Run vantrel -r to rebuild the index.\r\n");
    }
    if (failed || report_missing_keys(w)) {
        ndx_close(menu_index);
        dbf_close(menu_table);
        driver_exit(DRIVER_EXIT_UNREADABLE);
    }
    finish_command();
}

namespace {

// Ends the run with the walk's failure, reported, unless the walk is on a
// key or at one of its ordinary ends.
void stop_unless_walking(int16_t status) {
    if (status == DBC_OK || walk_ended(status)) return;
    print_walk_failure(status);
    con_print("\r\n");
    driver_exit(DRIVER_EXIT_UNREADABLE);
}

// Puts the walk on the first key not less than the search key, counted as
// its first place; DBC_OK when there is such a key.
int16_t walk_from(MenuWalk& w, const uint8_t* search) {
    walk_reset(w);
    int16_t status = ndx_find(menu_index, search, &w.recno);
    if (status != DBC_OK && status != DBC_INEXACT) return status;
    ndx_key(menu_index, w.key, &w.recno);
    w.place = w.furthest = w.steps = 1;
    return DBC_OK;
}

// The submenu a typed name stands for: the first name in index order that
// equals it with the letters A to Z folded, spelt as it is stored. In byte
// order every spelling that differs from the name in letter case alone
// lies between the name in capitals and the name in small letters, which
// sort above capitals, so the walk starts at the one and ends past the
// other. False when no name matches.
bool find_spelling(MenuWalk& w, const std::string& name, MenuName* spelling) {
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
            return true;
        }
        status = walk_next(w);
    }
    stop_unless_walking(status);
    return false;
}

// Walks the run of keys that begin with the submenu's name, from the first
// key not less than it, and calls each for every key that names exactly
// that submenu: its own keys, wherever they fall among the keys of names
// that extend it. The number of those keys.
template <typename Each>
uint64_t walk_submenu(MenuWalk& w, const MenuName& name, Each each) {
    uint8_t search[KEY_BUFFER + 1] = {};
    std::memcpy(search, name.bytes, name.length);
    int16_t status = walk_from(w, search);
    uint64_t found = 0;
    while (status == DBC_OK && key_begins_with(w.key, name)) {
        if (key_names(w.key, name)) {
            ++found;
            each(w);
        }
        status = walk_next(w);
    }
    stop_unless_walking(status);
    return found;
}

// Walks the whole index once, so that the walk's furthest place is the
// number of its keys.
void walk_whole(MenuWalk& w) {
    walk_reset(w);
    ndx_first(menu_index);
    int16_t status = walk_next(w);
    while (status == DBC_OK) status = walk_next(w);
    stop_unless_walking(status);
}

}  // namespace

// Finds the submenu the name stands for and checks each of its records
// against its key, asks once, then walks the same keys again to mark them:
// the memory is the same whatever the submenu holds. Only a name not found
// costs a walk of the whole index, which tells whether the index lacks
// keys of records the name might be among.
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

    std::vector<uint8_t> record = record_buffer();
    MenuWalk w;
    walk_start(w);
    MenuName spelling{};
    uint64_t found = 0;
    if (find_spelling(w, submenu_name, &spelling))
        found = walk_submenu(w, spelling, [&](const MenuWalk& at) {
            uint8_t deleted = 0;
            read_keyed_record(at.recno, at.key, record, &deleted, false);
        });
    if (found == 0) {
        walk_whole(w);
        con_print("There is no submenu called ");
        con_print_data(submenu_name);
        con_print(" in ");
        con_print(table_name);
        con_print("\n");
        report_missing_keys(w);
        driver_exit(DRIVER_EXIT_REFUSED);
    }

    con_print("\nEnter Y to DELETE the submenu named ");
    con_print_data(submenu_name);
    con_print(": ");
    int answer = read_char();
    if (answer < 0 || fold_upper(static_cast<char>(answer)) != 'Y') driver_exit(DRIVER_EXIT_DONE);

    int16_t failed = DBC_OK;
    walk_submenu(w, spelling, [&](const MenuWalk& at) {
        if (failed == DBC_OK) failed = dbf_delete(menu_table, static_cast<int32_t>(at.recno));
    });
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
