// vantrel-bench-floor -r: packs the menu of the current folder as vantrel -r
// does, for the benchmark to measure vantrel against. It writes the same
// console text and leaves the same bytes in MENU.DBF, MENU.OLD and MENU.NDX,
// with the same renames, links, deletions and flushes in the same order, but
// by the shortest way plain system calls allow: the table is mapped whole and
// the packed one written in a few gathered writes, and the index is built
// whole in memory by the engine's rules of insertion and split and written in
// one call.
//
// It handles the menus the benchmark makes and refuses, before it changes
// anything, whatever it does not: a users file, a table that is a link or
// whose name differs in case, a record shorter than its key, a field type
// whose length creation would change, a header that disagrees with its file.
// It is no part of vantrel and shares none of its code.
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- the files and the console text ----------------------------------------

constexpr const char* TABLE = "MENU.DBF";
constexpr const char* OLD_TABLE = "MENU.OLD";
constexpr const char* INDEX = "MENU.NDX";
constexpr const char* NEW_TABLE = "NEWMENU.DBF";
constexpr const char* NEW_INDEX = "NEWMENU.NDX";
constexpr const char* USERS = "menu.usr";

constexpr const char* SIGN_ON = "\nReindexing and packing menu file MENU.DBF\r\n\trecords copied";
constexpr const char* COPIED = "\r\n\nCreating new index file.";
constexpr const char* INDEXING = "\r\n\trecords indexed";
constexpr const char* DONE =
    "\r\n\nFile packed and reindexed without error.  Your old Talverin"
    "\r\ndata file has been renamed MENU.OLD; delete it if you wish.\r\n\n";

// ---- the table's bytes ------------------------------------------------------

constexpr int TABLE_HEADER = 32;        // table header, then 32 bytes per field
constexpr int DESCRIPTOR = 32;          // one field descriptor
constexpr int HEADER_LOOKED_AT = 4200;  // the descriptors lie in these first bytes
constexpr int MOST_FIELDS = 128;
constexpr int MOST_RECORD = 16383;    // longest record a table may have
constexpr int MOST_DATA = 4000;       // longest record a new table may have, mark aside
constexpr int MOST_FIELD = 254;       // longest character or numeric field
constexpr uint8_t TERMINATOR = 0x0D;  // ends the descriptors
constexpr uint8_t END_BYTE = 0x1A;    // behind the last record
constexpr uint8_t LIVE = ' ';         // mark of a record not deleted

// ---- the index's bytes ------------------------------------------------------

constexpr int PAGE = 512;
constexpr int KEY = 9;                // the key is the record's first 9 bytes
constexpr int ITEM = KEY + 8;         // child page, record number, key
constexpr int PER_PAGE = 504 / ITEM;  // items a page holds in memory
constexpr int TAIL = 4;               // bytes behind the last item that move with it
constexpr int DEEPEST = 31;           // a root split below this depth has no room
static_assert(4 + PER_PAGE * ITEM + TAIL <= PAGE, "a full page and its tail lie in the page");

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// ---- ending ------------------------------------------------------------------

// Before anything changed: nothing to undo.
[[noreturn]] void refuse(const char* why) {
    std::fprintf(stderr, "vantrel-bench-floor: %s; nothing was changed\n", why);
    std::exit(1);
}

// Set while the packed table is made but not yet in the table's place:
// a failure then removes it, as vantrel's does, and leaves the menu as it was.
bool new_table_made = false;

// A system call failed after the files began to change.
[[noreturn]] void broke(const char* what) {
    std::fprintf(stderr, "vantrel-bench-floor: %s: %s\n", what, std::strerror(errno));
    if (new_table_made) ::unlink(NEW_TABLE);
    std::exit(2);
}

// The floor's own index broke one of its rules: a fault of the floor.
[[noreturn]] void went_wrong(const char* what) {
    std::fprintf(stderr, "vantrel-bench-floor: the index went wrong: %s\n", what);
    if (new_table_made) ::unlink(NEW_TABLE);
    std::exit(3);
}

// ---- the folder ----------------------------------------------------------------

bool same_folded(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

// vantrel finds its files whatever the case of their letters, and a users
// file makes it ask for a sign-on; the floor works only where every menu file
// that is there has the name it writes, and there is no users file.
void check_names() {
    DIR* dir = ::opendir(".");
    if (!dir) refuse("the folder cannot be read");
    const char* ours[] = {TABLE, OLD_TABLE, INDEX};
    while (const dirent* entry = ::readdir(dir)) {
        if (same_folded(entry->d_name, USERS)) refuse("a users file is there");
        for (const char* name : ours)
            if (same_folded(entry->d_name, name) && std::strcmp(entry->d_name, name) != 0)
                refuse("a menu file's name differs in case");
    }
    ::closedir(dir);
}

// The mount a name lies on; a rename in its folder cannot replace a name
// mounted over.
uint64_t mount_of(const char* name) {
    struct statx sx;
    if (::statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) != 0)
        refuse("a mount cannot be told");
    if ((sx.stx_mask & STATX_MNT_ID) == 0) refuse("the system tells no mounts");
    return sx.stx_mnt_id;
}

// A file the pack deletes: false when it is not there; refused where vantrel
// would fail to delete it (a folder, a file without its owner's write bit).
bool deletable(const char* name) {
    struct stat st;
    if (::lstat(name, &st) != 0) {
        if (errno == ENOENT) return false;
        refuse("a menu file cannot be examined");
    }
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0))
        refuse("a file the pack deletes cannot be deleted");
    return true;
}

// Removes a leftover of a new file's name, as vantrel does before creating it.
int create_new(const char* name) {
    struct stat st;
    if (::lstat(name, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            broke(name);
        }
        if (::unlink(name) != 0) broke(name);
    }
    int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) broke(name);
    return fd;
}

// The owner and permissions of the file a new one replaces; what the system
// refuses of them is left as it is, as vantrel leaves it.
void give_owner(int fd, const struct stat& owner) {
    if (::fchown(fd, owner.st_uid, owner.st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), owner.st_gid) != 0) {
        // another user's file: the new one stays this process's own
    }
    if (::fchmod(fd, owner.st_mode & 07777) != 0) {
        // as far as the system allows
    }
}

// Steps a gathered write past the bytes it moved.
void advance(struct iovec*& iov, int& count, std::size_t moved) {
    while (count > 0 && moved >= iov->iov_len) {
        moved -= iov->iov_len;
        ++iov;
        --count;
    }
    if (moved > 0) {
        iov->iov_base = static_cast<char*>(iov->iov_base) + moved;
        iov->iov_len -= moved;
    }
}

void write_gathered(int fd, struct iovec* iov, int count, const char* what) {
    while (count > 0) {
        int batch = count < IOV_MAX ? count : IOV_MAX;
        ssize_t w = ::writev(fd, iov, batch);
        if (w < 0) {
            if (errno == EINTR) continue;
            broke(what);
        }
        advance(iov, count, static_cast<std::size_t>(w));
    }
}

// The console loses what it refuses, as vantrel's does; the run then ends
// with vantrel's status for a report nobody saw.
bool console_lost = false;

void console(struct iovec* iov, int count) {
    while (count > 0) {
        ssize_t w = ::writev(STDOUT_FILENO, iov, count);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            console_lost = true;
            return;
        }
        advance(iov, count, static_cast<std::size_t>(w));
    }
}

struct iovec text_piece(const char* text) {
    return {const_cast<char*>(text), std::strlen(text)};
}

// "\r1\r2...\rN": the running count both phases show, the same for both.
// The digits are counted up in place rather than converted for every number.
std::vector<char> running_count(uint32_t last) {
    std::size_t size = 0;
    for (uint64_t from = 1, width = 1; from <= last; from *= 10, ++width) {
        uint64_t to = from * 10 - 1 < last ? from * 10 - 1 : last;
        size += static_cast<std::size_t>((to - from + 1) * (width + 1));
    }
    std::vector<char> out(size);
    char* at = out.data();
    char digits[12] = {'0'};
    int length = 1;
    for (uint32_t n = 1; n <= last; ++n) {
        int d = length - 1;
        while (d >= 0 && digits[d] == '9') digits[d--] = '0';
        if (d >= 0) {
            ++digits[d];
        } else {
            std::memmove(digits + 1, digits, static_cast<std::size_t>(length));
            digits[0] = '1';
            ++length;
        }
        *at++ = '\r';
        std::memcpy(at, digits, static_cast<std::size_t>(length));
        at += length;
    }
    return out;
}

// ---- the table ---------------------------------------------------------------

struct Table {
    const uint8_t* bytes;             // the whole file
    std::size_t size;                 // its length
    uint32_t count;                   // records the header counts
    uint32_t header_length;           // offset of record 1
    uint32_t record_length;           // mark and data
    std::vector<uint8_t> new_header;  // the packed table's header, count still 0
};

// Reads the header as vantrel's table engine does and lays out the header
// its creation gives the packed table. Everything the engine would refuse,
// or where the packed table would not hold the same records, is refused.
void read_header(Table& t) {
    const uint8_t* h = t.bytes;
    long got = t.size < HEADER_LOOKED_AT ? static_cast<long>(t.size) : HEADER_LOOKED_AT;
    if (got < 66) refuse("the table's header is short");
    if (h[0] != 0x03 && h[0] != 0x83) refuse("the table's version byte is unknown");
    int fields = 0;
    while (fields < MOST_FIELDS) {
        long at = static_cast<long>(DESCRIPTOR) * (fields + 1);
        if (at + DESCRIPTOR > got || h[at] == TERMINATOR) break;
        ++fields;
    }
    t.count = get32(h + 4);
    t.header_length = static_cast<uint32_t>(h[8] | h[9] << 8);
    t.record_length = static_cast<uint32_t>(h[10] | h[11] << 8);

    int header_length = DESCRIPTOR * fields + TABLE_HEADER + 2;
    std::vector<uint8_t>& n = t.new_header;
    n.assign(static_cast<std::size_t>(header_length), 0);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    n[1] = static_cast<uint8_t>((local.tm_year) & 0xFF);
    n[2] = static_cast<uint8_t>(local.tm_mon + 1);
    n[3] = static_cast<uint8_t>(local.tm_mday);
    bool memo = false;
    uint32_t sum = 0;
    for (int k = 0; k < fields; ++k) {
        const uint8_t* d = h + DESCRIPTOR * (k + 1);
        uint8_t* e = n.data() + DESCRIPTOR * (k + 1);
        for (int c = 0; c < 10 && d[c] != 0; ++c) e[c] = d[c];
        uint8_t type = static_cast<uint8_t>(d[11] & ~0xA0u);
        uint8_t length = d[16];
        // Creation gives these types a length of their own; a table whose
        // length differs is refused by vantrel's pack.
        if ((type == 'L' && length != 1) || (type == 'D' && length != 8) || (type == 'M' && length != 10))
            refuse("a field's length is not its type's");
        if (type != 'C' && type != 'N' && type != 'L' && type != 'D' && type != 'M')
            refuse("a field's type is unknown");
        if (length == 0 || length > MOST_FIELD) refuse("a field's length is out of range");
        memo = memo || type == 'M';
        sum += length;
        e[11] = type;
        e[16] = length;
        e[17] = type == 'N' ? d[17] : 0;
    }
    if (fields == 0) refuse("the table has no fields");
    if (t.record_length != sum + 1) refuse("the table's record length disagrees with its fields");
    if (sum + 1 > MOST_RECORD || sum > MOST_DATA) refuse("the table's records are too long");
    if (sum < KEY) refuse("the records are shorter than a key");
    n[0] = memo ? 0x83 : 0x03;
    n[8] = static_cast<uint8_t>(header_length);
    n[9] = static_cast<uint8_t>(header_length >> 8);
    n[10] = static_cast<uint8_t>(t.record_length);
    n[11] = static_cast<uint8_t>(t.record_length >> 8);
    n[header_length - 2] = TERMINATOR;

    if (t.header_length < static_cast<uint32_t>(DESCRIPTOR * fields + TABLE_HEADER + 1))
        refuse("the table's header length cuts into its descriptors");
    if (t.count > 0x7FFFFFFE) refuse("the table counts too many records");
    uint64_t end = t.header_length + static_cast<uint64_t>(t.count) * t.record_length;
    if (t.size < end) refuse("the table holds fewer records than its header counts");
    uint64_t eof_record = t.record_length == 1 ? 1 : 0;
    if ((t.size - t.header_length) / t.record_length > t.count + eof_record)
        refuse("the table holds more records than its header counts");
}

// ---- the index -------------------------------------------------------------------

// The whole tree in memory, every page in the form the engine holds a page
// in: an interior page counts its rightmost item. Page n lies at n * PAGE;
// page 0 is the header, made at the end.
struct Tree {
    uint8_t* pages;
    uint32_t capacity;  // pages the buffer has room for
    uint32_t root;
    uint32_t next;            // the number the next new page gets
    int height;               // levels below the root
    uint8_t sep_left[ITEM];   // the item to replace the parent's item for a page
    uint8_t sep_right[ITEM];  // the item for a new right page, placed after it
};

uint8_t* page_at(Tree& t, uint32_t n) { return t.pages + static_cast<std::size_t>(n) * PAGE; }
uint8_t* item_at(uint8_t* page, int k) { return page + 4 + (k - 1) * ITEM; }
bool interior(const uint8_t* page) { return page[0] != 0 && get32(page + 4) != 0; }

// The engine moves item bytes only inside a page buffer.
void move_cut(uint8_t* buf, int from, int to, int n) {
    if (n > PAGE - from) n = PAGE - from;
    if (n > PAGE - to) n = PAGE - to;
    if (n > 0) std::memmove(buf + to, buf + from, static_cast<std::size_t>(n));
}

void write_item(uint8_t* slot, uint32_t lower, int32_t recno, const uint8_t* key) {
    put32(slot, lower);
    put32(slot + 4, static_cast<uint32_t>(recno));
    std::memmove(slot + 8, key, KEY);
}

enum { AFTER, FOUND, BEFORE };

// The first 8 key bytes as one number that orders as the bytes do.
uint64_t key_head(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#elif !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
    v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
#endif
    return v;
}

// Keys order by their bytes, unsigned, as the engine compares them.
int key_order(const uint8_t* a, const uint8_t* b) {
    uint64_t x = key_head(a), y = key_head(b);
    if (x != y) return x < y ? -1 : 1;
    return static_cast<int>(a[8]) - static_cast<int>(b[8]);
}
static_assert(KEY == 9, "key_order compares 9 bytes");

// True when item sorts at or after (key, recno): by key, then by record
// number, a stored record number 0 after every other of its key.
bool at_or_after(const uint8_t* item, const uint8_t* key, int32_t recno) {
    int order = key_order(item + 8, key);
    if (order != 0) return order > 0;
    int32_t r = static_cast<int32_t>(get32(item + 4));
    return r >= recno || r == 0;
}

// Where (key, recno) goes among items 1..n: the first item at or after it,
// found by halving, which gives the engine's place since the floor's pages
// are always in order. The last item is asked first, since keys in
// ascending order always go behind it.
int locate(uint8_t* page, int n, const uint8_t* key, int32_t recno, int* result) {
    if (n == 0 || !at_or_after(item_at(page, n), key, recno)) {
        *result = AFTER;
        return n + 1;
    }
    int low = 1, high = n;
    while (low < high) {
        int mid = (low + high) / 2;
        if (at_or_after(item_at(page, mid), key, recno))
            high = mid;
        else
            low = mid + 1;
    }
    const uint8_t* item = item_at(page, low);
    bool same = key_order(item + 8, key) == 0 && static_cast<int32_t>(get32(item + 4)) == recno;
    *result = same ? FOUND : BEFORE;
    return low;
}

// The last leaf item under an interior item's child goes to sep_right.
void subtree_max(Tree& t, const uint8_t* item) {
    uint32_t child = get32(item);
    for (;;) {
        uint8_t* page = page_at(t, child);
        int count = page[0];
        if (count == 0 || count > PER_PAGE) went_wrong("a page on the way down holds no items");
        const uint8_t* last = item_at(page, count);
        if (get32(last) == 0) {
            std::memcpy(t.sep_right, last, ITEM);
            return;
        }
        child = get32(last);
    }
}

struct NewItem {
    uint32_t lower;
    int32_t recno;
    const uint8_t* key;
    bool from_child;  // a child's separator
};

// A full page splits at k = c / 2, one more when the new item goes right of
// k + 1 and c is odd; the right half is the next page, a new root the one
// after it. The bytes move as the engine moves them, unused ones included.
void split_page(Tree& t, uint32_t page, bool inner, int p, const NewItem& item, bool* replace, bool* insert) {
    uint8_t* buf = page_at(t, page);
    const int c = buf[0];
    if (c < 2) went_wrong("a page too small to split");
    const bool root = page == t.root;
    if (root && t.height >= DEEPEST) went_wrong("the tree grows too deep");
    uint8_t split[2 * PAGE];
    std::memset(split, 0, sizeof split);

    int k = c / 2;
    if (p > k + 1 && c % 2 == 1) ++k;
    {
        const uint8_t* from = item_at(buf, k + 1);
        int n = (c - k) * ITEM + TAIL;
        int room = static_cast<int>(buf + PAGE - from);
        if (n > room) n = room;
        if (n > PAGE - 4) n = PAGE - 4;
        if (n > 0) std::memcpy(item_at(split, 1), from, static_cast<std::size_t>(n));
    }
    put32(buf, static_cast<uint32_t>(k));
    put32(split, static_cast<uint32_t>(c - k));

    bool went_right;
    uint8_t* target;
    int m;
    if (p <= k) {
        went_right = false;
        target = buf;
        m = k;
        put32(buf, static_cast<uint32_t>(k + 1));
    } else {
        went_right = true;
        p -= k;
        target = split;
        m = c - k;
        put32(split, static_cast<uint32_t>(c - k + 1));
    }
    uint8_t* slot = item_at(target, p);
    const int off = static_cast<int>(slot - target);
    move_cut(target, off, off + ITEM, (m - p + 1) * ITEM + TAIL);
    if (p > m && item.from_child && p > 1) std::memcpy(item_at(target, p - 1) + 4, t.sep_left + 4, ITEM - 4);
    write_item(slot, item.lower, item.recno, item.key);

    const uint8_t* left_last = item_at(buf, went_right ? k : k + 1);
    const uint8_t* right_last = item_at(split, went_right ? c - k + 1 : c - k);
    if (root) {
        uint8_t* new_root = split + PAGE;
        put32(new_root, 1);
        std::memcpy(item_at(new_root, 1), left_last, ITEM);
        put32(item_at(new_root, 1), page);
        std::memcpy(item_at(new_root, 2), right_last, ITEM);
        put32(item_at(new_root, 2), t.next);
        new_root[0] = 2;  // its rightmost item counts in memory
        *replace = false;
        *insert = false;
    } else {
        *replace = true;
        *insert = true;
        std::memcpy(t.sep_left, left_last, ITEM);
        put32(t.sep_left, page);
        if (!inner)
            std::memcpy(t.sep_right, right_last, ITEM);
        else
            subtree_max(t, right_last);
        put32(t.sep_right, t.next);
    }

    std::memcpy(page_at(t, t.next), split, PAGE);
    if (root) {
        std::memcpy(page_at(t, t.next + 1), split + PAGE, PAGE);
        t.root = t.next + 1;
        ++t.height;
        t.next += 2;
    } else {
        ++t.next;
    }
}

// One level of an insertion, as the engine's: descend, place the child's
// separators on the way back, split a full page.
void insert_page(Tree& t, uint32_t page, int32_t recno, const uint8_t* key, bool* replace, bool* insert) {
    uint8_t* buf = page_at(t, page);
    const int c = buf[0];
    if (c > PER_PAGE) went_wrong("a page holds too many items");
    const bool inner = interior(buf);
    int r = AFTER;
    int p = locate(buf, inner ? c - 1 : c, key, recno, &r);
    if (r == FOUND && !inner) return;

    NewItem item{0, recno, key, false};
    if (inner) {
        bool child_replace = false, child_insert = false;
        insert_page(t, get32(item_at(buf, p)), recno, key, &child_replace, &child_insert);
        if (!child_replace) return;
        if (r == AFTER) r = BEFORE;
        uint8_t* own = item_at(buf, p);
        int room = static_cast<int>(buf + PAGE - own);
        if (room < 0) room = 0;
        std::memcpy(own, t.sep_left, static_cast<std::size_t>(room < ITEM ? room : ITEM));
        if (!child_insert) return;
        item.lower = get32(t.sep_right);
        item.recno = static_cast<int32_t>(get32(t.sep_right + 4));
        item.key = t.sep_right + 8;
        item.from_child = true;
        ++p;
        if (p > c) r = AFTER;
    }

    if (c >= PER_PAGE) {
        split_page(t, page, inner, p, item, replace, insert);
        return;
    }
    uint8_t* slot = item_at(buf, p);
    const int off = static_cast<int>(slot - buf);
    if (r != AFTER) move_cut(buf, off, off + ITEM, (c - p + 1) * ITEM + TAIL);
    write_item(slot, item.lower, item.recno, item.key);
    if (r == AFTER) {
        *replace = true;
        std::memcpy(t.sep_left, slot, ITEM);
        put32(t.sep_left, page);
        int tail = PAGE - (off + ITEM);
        if (tail > TAIL) tail = TAIL;
        if (tail > 0) std::memset(slot + ITEM, 0, static_cast<std::size_t>(tail));
    } else {
        *replace = false;
    }
    ++buf[0];
}

// The pages one more insertion can make (a split at every level and a new
// root) must have room; the bound the tree was given is never passed.
void make_room(Tree& t) {
    if (t.next + static_cast<uint32_t>(t.height) + 2 > t.capacity) went_wrong("more pages than can be");
}

// Room for every page the tree can come to. A split leaves at least 14 of
// its 29 items on each side and pages only grow, so every page but the root
// holds 14 items or more, and a tree of n keys has fewer than n / 13 pages
// below its root; 64 more leave room for the header page, the root and the
// pages of one insertion. The memory reads as zero until used, and comes in
// large pages where the system gives them.
void reserve_pages(Tree& t, uint32_t keys) {
    t.capacity = keys / 13 + 64;
    std::size_t bytes = static_cast<std::size_t>(t.capacity) * PAGE;
    void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) refuse("no memory for the index");
#ifdef MADV_HUGEPAGE
    ::madvise(at, bytes, MADV_HUGEPAGE);
#endif
    t.pages = static_cast<uint8_t*>(at);
}
static_assert(PER_PAGE == 29, "the bound of reserve_pages counts 14 items a page");

// The index of the live records, numbered from 1 in table order, as the
// file vantrel's pack leaves: the header page, then every page in its
// stored form (an interior page stores its count less one).
void build_index(Tree& t, const Table& table) {
    t.root = 1;
    t.next = 2;
    t.height = 0;
    const uint8_t* record = table.bytes + table.header_length;
    int32_t recno = 0;
    for (uint32_t i = 0; i < table.count; ++i, record += table.record_length) {
        if (record[0] != LIVE) continue;
        make_room(t);
        bool replace = false, insert = false;
        insert_page(t, t.root, ++recno, record + 1, &replace, &insert);
    }

    for (uint32_t n = 1; n < t.next; ++n) {
        uint8_t* page = page_at(t, n);
        if (interior(page)) --page[0];
    }
    uint8_t* head = t.pages;
    put32(head, t.root);
    put32(head + 4, t.next);
    head[12] = KEY;
    head[14] = PER_PAGE;
    head[16] = 0;  // character keys
    head[18] = ITEM;
    std::memcpy(head + 24, "ID", 3);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !same_folded(argv[1], "-r")) {
        std::fprintf(stderr, "usage: vantrel-bench-floor -r (in the menu folder)\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);

    // What vantrel would refuse, or does other than the floor, is refused
    // before anything changes.
    check_names();
    int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) refuse("the folder cannot be opened");
    if (::flock(folder, LOCK_EX | LOCK_NB) != 0) refuse("the menu folder is in use");
    struct stat table_owner;
    if (::lstat(TABLE, &table_owner) != 0 || !S_ISREG(table_owner.st_mode))
        refuse("MENU.DBF is no regular file");
    uint64_t here = mount_of(".");
    if (mount_of(TABLE) != here) refuse("MENU.DBF is mounted over");
    bool old_there = deletable(OLD_TABLE);
    bool index_there = deletable(INDEX);
    struct stat index_owner = table_owner;
    if (index_there) {
        if (mount_of(INDEX) != here) refuse("MENU.NDX is mounted over");
        if (::stat(INDEX, &index_owner) != 0) index_owner = table_owner;
    }

    // The table is mapped rather than read: its bytes are looked at where
    // the page cache holds them and written from there.
    int in = ::open(TABLE, O_RDONLY | O_CLOEXEC);
    if (in < 0) refuse("MENU.DBF cannot be opened");
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) refuse("MENU.DBF cannot be examined");
    Table table{};
    table.size = static_cast<std::size_t>(st.st_size);
    if (table.size == 0) refuse("MENU.DBF is empty");
    void* mapped = ::mmap(nullptr, table.size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0);
    if (mapped == MAP_FAILED) refuse("MENU.DBF cannot be read");
    ::close(in);
    table.bytes = static_cast<const uint8_t*>(mapped);
    read_header(table);

    // The packed table: its header, the runs of live records as they lie
    // in the old one, the end byte.
    std::vector<struct iovec> pieces;
    pieces.push_back({table.new_header.data(), table.new_header.size()});
    uint32_t live = 0;
    const uint8_t* record = table.bytes + table.header_length;
    for (uint32_t i = 0; i < table.count; ++i, record += table.record_length) {
        if (record[0] != LIVE) continue;
        ++live;
        struct iovec& last = pieces.back();
        if (pieces.size() > 1 && static_cast<const uint8_t*>(last.iov_base) + last.iov_len == record)
            last.iov_len += table.record_length;
        else
            pieces.push_back({const_cast<uint8_t*>(record), table.record_length});
    }
    uint8_t end_byte = END_BYTE;
    pieces.push_back({&end_byte, 1});
    // The count is the engine's header update when any record was written;
    // with none the created header's count of 0 stays.
    put32(table.new_header.data() + 4, live);
    Tree tree{};
    reserve_pages(tree, table.count);

    int out = create_new(NEW_TABLE);
    new_table_made = true;
    write_gathered(out, pieces.data(), static_cast<int>(pieces.size()), NEW_TABLE);
    give_owner(out, table_owner);
    // The disk starts on the packed table while the index is made; the
    // flush below then waits for what is left of it.
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    build_index(tree, table);
    std::vector<char> counts = running_count(live);
    if (::fsync(out) != 0) broke(NEW_TABLE);
    if (::close(out) != 0) broke(NEW_TABLE);

    struct iovec first[3] = {text_piece(SIGN_ON), {counts.data(), counts.size()}, text_piece(COPIED)};
    console(first, 3);

    // The swap, as vantrel makes it: the old table keeps a second name, the
    // old index goes, the packed table takes the table's name.
    if (old_there && ::unlink(OLD_TABLE) != 0) broke(OLD_TABLE);
    if (::link(TABLE, OLD_TABLE) != 0) broke(OLD_TABLE);
    if (index_there && ::unlink(INDEX) != 0) broke(INDEX);
    if (::rename(NEW_TABLE, TABLE) != 0) broke(TABLE);
    new_table_made = false;
    if (::fsync(folder) != 0) broke(".");

    int index = create_new(NEW_INDEX);
    struct iovec whole = {tree.pages, static_cast<std::size_t>(tree.next) * PAGE};
    write_gathered(index, &whole, 1, NEW_INDEX);
    give_owner(index, index_owner);
    if (::fsync(index) != 0) broke(NEW_INDEX);
    if (::close(index) != 0) broke(NEW_INDEX);
    if (::rename(NEW_INDEX, INDEX) != 0) broke(INDEX);
    if (::fsync(folder) != 0) broke(".");

    struct iovec second[3] = {text_piece(INDEXING), {counts.data(), counts.size()}, text_piece(DONE)};
    console(second, 3);
    return console_lost ? 11 : 0;
}
