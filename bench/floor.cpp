// vantrel-bench-floor -r [--pages N]: packs the menu of the current folder
// as vantrel -r does, for the benchmark to measure vantrel against. It writes
// the same console text and leaves the same bytes in MENU.DBF, MENU.OLD and
// MENU.NDX, with the same renames, links, deletions and flushes in the same
// order, but by the shortest way plain system calls allow.
//
// Without --pages it holds everything in memory: the table is mapped whole
// and the packed one written in a few gathered writes, and the index is built
// whole in memory by the engine's rules of insertion and split and written in
// one call. With --pages N its memory stays fixed whatever the table's size:
// the table moves through a buffer of 1 MiB, and the index is built in a
// store of N pages, while the table is copied as far as the store has room,
// then, once NEWMENU.NDX may be made, from the packed table read again, the
// store writing the pages it has no room for into NEWMENU.NDX and reading
// them back when they are needed again.
//
// It handles the menus the benchmark makes and refuses, before it changes
// anything, whatever it does not: a users file, a table that is a link or
// whose name differs in case, a record shorter than its key, a field type
// whose length creation would change, a header that disagrees with its file.
//
// It is a second pack and a second B-tree, on purpose: no part of vantrel,
// it shares none of its code, so that what it measures is the work itself
// and none of the engines' slots, seams and checks. Its files and output are
// vantrel's byte for byte only while its rules are: a change to the steps or
// texts of the pack (driver/pack.cpp), or to the insertion rule of the index
// engine (the item order, ndx_item_order of index/ndx_int.h; when and where
// a page splits and how the root grows, index/ndx_insert.cpp), must be made
// here too: in key_order and at_or_after, insert_page and split_page. The
// floor check of bench/measure.py, cmp against vantrel -r before any run is
// timed, shows whether the two agree.
#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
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

// Writes the pieces one after another: where the file stands when at is
// negative, else from byte at on.
void write_gathered(int fd, struct iovec* iov, int count, off_t at, const char* what) {
    while (count > 0) {
        int batch = count < IOV_MAX ? count : IOV_MAX;
        ssize_t w = at < 0 ? ::writev(fd, iov, batch) : ::pwritev(fd, iov, batch, at);
        if (w < 0) {
            if (errno == EINTR) continue;
            broke(what);
        }
        if (at >= 0) at += w;
        advance(iov, count, static_cast<std::size_t>(w));
    }
}

// Reads length bytes from byte at on; a file that ends before them has
// changed since it was looked at.
void read_at(int fd, void* into, std::size_t length, off_t at, const char* what) {
    auto* to = static_cast<uint8_t*>(into);
    while (length > 0) {
        ssize_t r = ::pread(fd, to, length, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = EIO;
            broke(what);
        }
        to += r;
        at += r;
        length -= static_cast<std::size_t>(r);
    }
}

// The console loses what it refuses, as vantrel's does; the run then ends
// with vantrel's status for a report nobody saw.
bool console_lost = false;

bool console(struct iovec* iov, int count) {
    while (count > 0) {
        ssize_t w = ::writev(STDOUT_FILENO, iov, count);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            console_lost = true;
            return false;
        }
        advance(iov, count, static_cast<std::size_t>(w));
    }
    return true;
}

struct iovec text_piece(const char* text) {
    return {const_cast<char*>(text), std::strlen(text)};
}

// "\r1\r2...\rN": the running count both phases show, the same for both.
// The digits are counted up in place rather than converted for every number,
// as many numbers at a time as the room given takes.
struct Counter {
    uint32_t next;    // the next number to give
    uint32_t last;    // the last to give
    int length;       // digits of next
    char digits[12];  // next, and room for one more digit
};

Counter counter_to(uint32_t last) { return Counter{1, last, 1, {'1'}}; }

std::size_t count_up(Counter& c, char* out, std::size_t room) {
    char* at = out;
    while (c.next <= c.last) {
        // The numbers of next's length that are to be given and fit.
        uint64_t widest = 9;
        for (int i = 1; i < c.length; ++i) widest = widest * 10 + 9;
        uint64_t to = widest < c.last ? widest : c.last;
        std::size_t fit = static_cast<std::size_t>(out + room - at) / static_cast<std::size_t>(c.length + 1);
        uint64_t k = to - c.next + 1 < fit ? to - c.next + 1 : fit;
        if (k == 0) break;
        int length = c.length;
        for (uint64_t i = 0; i < k; ++i) {
            *at++ = '\r';
            std::memcpy(at, c.digits, static_cast<std::size_t>(length));
            at += length;
            int d = length - 1;
            while (d >= 0 && c.digits[d] == '9') c.digits[d--] = '0';
            if (d >= 0) {
                ++c.digits[d];
            } else {
                c.digits[0] = '1';
                c.digits[length++] = '0';
            }
        }
        c.next += static_cast<uint32_t>(k);
        c.length = length;
    }
    return static_cast<std::size_t>(at - out);
}

// The whole count at once.
std::vector<char> running_count(uint32_t last) {
    std::size_t size = 0;
    for (uint64_t from = 1, width = 1; from <= last; from *= 10, ++width) {
        uint64_t to = from * 10 - 1 < last ? from * 10 - 1 : last;
        size += static_cast<std::size_t>((to - from + 1) * (width + 1));
    }
    std::vector<char> out(size);
    Counter c = counter_to(last);
    count_up(c, out.data(), size);
    return out;
}

// A message around the count, the count made and written a room at a time;
// what the console refuses of it is lost with the rest of the message.
void console_counted(const char* before, uint32_t last, const char* after, char* room, std::size_t size) {
    Counter c = counter_to(last);
    bool first = true;
    do {
        struct iovec iov[3];
        int k = 0;
        if (first) iov[k++] = text_piece(before);
        iov[k++] = {room, count_up(c, room, size)};
        if (c.next > last) iov[k++] = text_piece(after);
        first = false;
        if (!console(iov, k)) return;
    } while (c.next <= last);
}

// ---- the table ---------------------------------------------------------------

struct Table {
    const uint8_t* head;              // the file's first HEADER_LOOKED_AT bytes, or all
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
    const uint8_t* h = t.head;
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

// The live ones among n records, appended to the pieces of a gathered write
// as runs of the records that lie together; the first fixed pieces are
// never run on. Answers how many were live.
uint32_t gather_live(std::vector<struct iovec>& pieces, std::size_t fixed, const uint8_t* record, uint32_t n,
                     uint32_t length) {
    uint32_t live = 0;
    for (uint32_t i = 0; i < n; ++i, record += length) {
        if (record[0] != LIVE) continue;
        ++live;
        struct iovec* last = pieces.size() > fixed ? &pieces.back() : nullptr;
        if (last && static_cast<const uint8_t*>(last->iov_base) + last->iov_len == record)
            last->iov_len += length;
        else
            pieces.push_back({const_cast<uint8_t*>(record), length});
    }
    return live;
}

// ---- the index -------------------------------------------------------------------

uint8_t* item_at(uint8_t* page, int k) { return page + 4 + (k - 1) * ITEM; }
bool interior(const uint8_t* page) { return page[0] != 0 && get32(page + 4) != 0; }

// An interior page counts its rightmost item in memory, as the engine holds
// a page, and does not in the file. The header page is no tree page.
void to_stored(uint8_t* page, uint32_t n) {
    if (n != 0 && interior(page)) --page[0];
}

void to_held(uint8_t* page, uint32_t n) {
    if (n != 0 && interior(page)) ++page[0];
}

// ---- the page store ---------------------------------------------------------------

// A fixed number of frames of one page each, for an index that need not fit
// in memory. A page that is not in a frame lies in the file in its stored
// form: it was written when its frame was taken for another. Frames are
// taken least recently used first, but an interior page, which every way
// down through it needs, is passed over once before it goes; the pages of
// the insertion under way are never written or given up, so that what
// points into them stays valid. Changed pages are written in batches of the
// oldest, in page order, a run of consecutive pages in one call.
struct Store {
    int fd = -1;                         // NEWMENU.NDX
    uint32_t frames = 0;                 // how many
    uint32_t used = 0;                   // frames given out so far
    uint32_t batch = 0;                  // changed pages written at a time
    uint32_t serial = 1;                 // the insertion under way
    std::unique_ptr<uint8_t[]> bytes;    // frame f at f * PAGE, untouched until used
    std::vector<uint32_t> page;          // the page a frame holds
    std::vector<uint32_t> used_in;       // the insertion that last used a frame
    std::vector<uint8_t> dirty;          // changed since read or written
    std::vector<uint8_t> spared;         // an interior page passed over since its last use
    std::vector<uint32_t> newer, older;  // the frames by last use; frames is the list's end
    struct Entry {
        uint32_t key;  // page + 1, or 0 for none
        uint32_t frame;
    };
    std::vector<Entry> table;  // the frame of each page in one, by open addressing
    uint32_t mask = 0;
    int shift = 0;
    std::vector<uint32_t> order;       // pages to write, a batch at a time
    std::vector<struct iovec> pieces;  // their frames, as one call writes them
    std::vector<uint8_t> counts;       // the held count of each
};

constexpr uint32_t NO_FRAME = UINT32_MAX;
constexpr uint32_t BRIDGE = 8;  // pages in store written across to join two runs

uint8_t* frame_at(Store& s, uint32_t f) { return s.bytes.get() + static_cast<std::size_t>(f) * PAGE; }

uint32_t home(const Store& s, uint32_t n) { return (n * 0x9E3779B1u) >> s.shift; }

uint32_t frame_of(const Store& s, uint32_t n) {
    for (uint32_t h = home(s, n);; h = (h + 1) & s.mask) {
        if (s.table[h].key == n + 1) return s.table[h].frame;
        if (s.table[h].key == 0) return NO_FRAME;
    }
}

void bind(Store& s, uint32_t n, uint32_t f) {
    uint32_t h = home(s, n);
    while (s.table[h].key != 0) h = (h + 1) & s.mask;
    s.table[h] = {n + 1, f};
    s.page[f] = n;
}

// Removes a page from the table; the entries behind it move up where their
// place allows, so that no search stops short of them.
void unbind(Store& s, uint32_t n) {
    uint32_t hole = home(s, n);
    while (s.table[hole].key != n + 1) hole = (hole + 1) & s.mask;
    for (uint32_t j = (hole + 1) & s.mask; s.table[j].key != 0; j = (j + 1) & s.mask) {
        uint32_t from = home(s, s.table[j].key - 1);
        if (((j - from) & s.mask) >= ((j - hole) & s.mask)) {
            s.table[hole] = s.table[j];
            hole = j;
        }
    }
    s.table[hole].key = 0;
}

// A store of the given frames, without a file until the index file is made.
void make_store(Store& s, uint32_t frames) {
    s.fd = -1;
    s.frames = frames;
    s.batch = frames / 8;
    s.bytes.reset(new uint8_t[static_cast<std::size_t>(frames) * PAGE]);
    s.page.assign(frames, 0);
    s.used_in.assign(frames, 0);
    s.dirty.assign(frames, 0);
    s.spared.assign(frames, 0);
    s.newer.assign(frames + 1, frames);
    s.older.assign(frames + 1, frames);
    int bits = 1;
    while ((1u << bits) < frames + frames / 3) ++bits;  // three quarters full at most
    s.shift = 32 - bits;
    s.mask = (1u << bits) - 1;
    s.table.assign(std::size_t{1} << bits, Store::Entry{0, 0});
}

// The list by last use runs from its end, frames, to the oldest frame and
// on to the newest and back to its end.
uint32_t oldest(const Store& s) { return s.newer[s.frames]; }

void link_newest(Store& s, uint32_t f) {
    const uint32_t end = s.frames;
    s.older[f] = s.older[end];
    s.newer[f] = end;
    s.newer[s.older[end]] = f;
    s.older[end] = f;
}

void make_newest(Store& s, uint32_t f) {
    if (s.older[s.frames] == f) return;
    s.older[s.newer[f]] = s.older[f];
    s.newer[s.older[f]] = s.newer[f];
    link_newest(s, f);
}

// The frame becomes the most recently used, by the insertion under way.
void touch(Store& s, uint32_t f) {
    s.used_in[f] = s.serial;
    s.spared[f] = 0;
    make_newest(s, f);
}

// Pages first to last, all in frames, in one call of the system: each in
// its stored form while it is written, and clean after.
void write_run(Store& s, uint32_t first, uint32_t last) {
    s.pieces.clear();
    s.counts.clear();
    for (uint32_t n = first; n <= last; ++n) {
        uint32_t f = frame_of(s, n);
        uint8_t* page = frame_at(s, f);
        s.counts.push_back(page[0]);
        to_stored(page, n);
        s.pieces.push_back({page, PAGE});
        s.dirty[f] = 0;
    }
    write_gathered(s.fd, s.pieces.data(), static_cast<int>(s.pieces.size()), static_cast<off_t>(first) * PAGE,
                   NEW_INDEX);
    for (std::size_t k = 0; k < s.pieces.size(); ++k)
        static_cast<uint8_t*>(s.pieces[k].iov_base)[0] = s.counts[k];
}

// Writes the pages listed, in page order, a run of consecutive ones in one
// call (as many as a call takes); a gap of a few pages that are all in
// frames, and not in use by the insertion under way, is written across to
// join two runs.
void write_pages(Store& s, std::vector<uint32_t>& pages) {
    std::sort(pages.begin(), pages.end());
    std::size_t i = 0;
    while (i < pages.size()) {
        uint32_t first = pages[i], last = first;
        for (++i; i < pages.size() && pages[i] - last - 1 <= BRIDGE && pages[i] - first < IOV_MAX; ++i) {
            bool joined = true;
            for (uint32_t n = last + 1; n < pages[i] && joined; ++n) {
                uint32_t f = frame_of(s, n);
                joined = f != NO_FRAME && s.used_in[f] != s.serial;
            }
            if (!joined) break;
            last = pages[i];
        }
        write_run(s, first, last);
    }
}

// Before a frame is given up with a change in it: the changed pages among
// the oldest frames, a batch of them, are written together. The frames
// older than the one given up are all in use by the insertion under way,
// so it is among them.
void write_oldest(Store& s) {
    s.order.clear();
    for (uint32_t f = oldest(s); f != s.frames && s.order.size() < s.batch; f = s.newer[f])
        if (s.dirty[f] && s.used_in[f] != s.serial) s.order.push_back(s.page[f]);
    write_pages(s, s.order);
}

// The frame to give up: the oldest not in use by the insertion under way,
// an interior page not passed over already going to the newest end instead.
uint32_t victim(Store& s) {
    for (;;) {
        uint32_t f = oldest(s);
        while (f != s.frames && s.used_in[f] == s.serial) f = s.newer[f];
        if (f == s.frames) went_wrong("one insertion needs more pages than the store holds");
        if (s.spared[f] || !interior(frame_at(s, f))) return f;
        s.spared[f] = 1;
        make_newest(s, f);
    }
}

// The frame of page n: the one that holds it, else a frame not used yet,
// else the oldest one's, given up. A page never made before (fresh) is not
// read; its caller fills it.
uint8_t* store_page(Store& s, uint32_t n, bool fresh) {
    uint32_t f = frame_of(s, n);
    if (f != NO_FRAME) {
        touch(s, f);
        if (fresh) s.dirty[f] = 1;
        return frame_at(s, f);
    }
    if (s.used < s.frames) {
        f = s.used++;
        link_newest(s, f);
    } else {
        f = victim(s);
        if (s.dirty[f]) write_oldest(s);
        unbind(s, s.page[f]);
        touch(s, f);
    }
    s.used_in[f] = s.serial;
    bind(s, n, f);
    uint8_t* page = frame_at(s, f);
    s.dirty[f] = fresh ? 1 : 0;
    if (!fresh) {
        read_at(s.fd, page, PAGE, static_cast<off_t>(n) * PAGE, NEW_INDEX);
        to_held(page, n);
    }
    return page;
}

// Whether an insertion into a tree of the given height can be made: it
// makes a page at most at every level and a new root, and until the index
// file is there no page can be given up for them.
bool store_takes(const Store& s, int height) {
    return s.fd >= 0 || s.used + static_cast<uint32_t>(height) + 2 <= s.frames;
}

// Every changed page still in a frame, to the file.
void write_all(Store& s) {
    ++s.serial;
    s.order.clear();
    for (uint32_t f = 0; f < s.used; ++f)
        if (s.dirty[f]) s.order.push_back(s.page[f]);
    write_pages(s, s.order);
}

// ---- the tree -----------------------------------------------------------------------

// The tree, whole in memory (page n at n * PAGE, page 0 the header, made at
// the end) or in a store, every page in the form the engine holds a page in.
// The code that works on it is made once for each, IN_STORE telling which,
// so that the tree held whole pays nothing for the store.
struct Tree {
    uint8_t* pages;     // all of them, without a store
    Store* store;       // or the store they are in
    uint32_t capacity;  // pages the tree may come to
    uint32_t root;
    uint32_t next;            // the number the next new page gets
    int height;               // levels below the root
    uint8_t sep_left[ITEM];   // the item to replace the parent's item for a page
    uint8_t sep_right[ITEM];  // the item for a new right page, placed after it
};

template <bool IN_STORE>
uint8_t* page_at(Tree& t, uint32_t n) {
    if constexpr (IN_STORE) return store_page(*t.store, n, false);
    return t.pages + static_cast<std::size_t>(n) * PAGE;
}

// A page that has not been made before; its caller fills all of it.
template <bool IN_STORE>
uint8_t* new_page(Tree& t, uint32_t n) {
    if constexpr (IN_STORE) return store_page(*t.store, n, true);
    return page_at<false>(t, n);
}

// The page is about to change, and must reach the file again.
template <bool IN_STORE>
void changed(Tree& t, const uint8_t* page) {
    if constexpr (IN_STORE) t.store->dirty[static_cast<std::size_t>(page - t.store->bytes.get()) / PAGE] = 1;
}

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
// ascending order always go behind it. It is the inner loop of every
// insertion, and kept inline in both kinds of tree.
[[gnu::always_inline]] inline int locate(uint8_t* page, int n, const uint8_t* key, int32_t recno,
                                         int* result) {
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
template <bool IN_STORE>
void subtree_max(Tree& t, const uint8_t* item) {
    uint32_t child = get32(item);
    for (;;) {
        uint8_t* page = page_at<IN_STORE>(t, child);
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
template <bool IN_STORE>
void split_page(Tree& t, uint32_t page, bool inner, int p, const NewItem& item, bool* replace, bool* insert) {
    uint8_t* buf = page_at<IN_STORE>(t, page);
    changed<IN_STORE>(t, buf);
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
            subtree_max<IN_STORE>(t, right_last);
        put32(t.sep_right, t.next);
    }

    std::memcpy(new_page<IN_STORE>(t, t.next), split, PAGE);
    if (root) {
        std::memcpy(new_page<IN_STORE>(t, t.next + 1), split + PAGE, PAGE);
        t.root = t.next + 1;
        ++t.height;
        t.next += 2;
    } else {
        ++t.next;
    }
}

// One level of an insertion, as the engine's: descend, place the child's
// separators on the way back, split a full page.
template <bool IN_STORE>
void insert_page(Tree& t, uint32_t page, int32_t recno, const uint8_t* key, bool* replace, bool* insert) {
    uint8_t* buf = page_at<IN_STORE>(t, page);
    const int c = buf[0];
    if (c > PER_PAGE) went_wrong("a page holds too many items");
    const bool inner = interior(buf);
    int r = AFTER;
    int p = locate(buf, inner ? c - 1 : c, key, recno, &r);
    if (r == FOUND && !inner) return;

    NewItem item{0, recno, key, false};
    if (inner) {
        bool child_replace = false, child_insert = false;
        insert_page<IN_STORE>(t, get32(item_at(buf, p)), recno, key, &child_replace, &child_insert);
        if (!child_replace) return;
        changed<IN_STORE>(t, buf);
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
        split_page<IN_STORE>(t, page, inner, p, item, replace, insert);
        return;
    }
    changed<IN_STORE>(t, buf);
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

// The most pages a tree of keys can come to. A split leaves at least 14 of
// its 29 items on each side and pages only grow, so every page but the root
// holds 14 items or more, and a tree of n keys has fewer than n / 13 pages
// below its root; 64 more leave room for the header page, the root and the
// pages of one insertion.
uint32_t most_pages(uint32_t keys) { return keys / 13 + 64; }
static_assert(PER_PAGE == 29, "the bound of most_pages counts 14 items a page");

// Room for every page the tree can come to, when it is held whole. The
// memory reads as zero until used, and comes in large pages where the
// system gives them.
void reserve_pages(Tree& t, uint32_t keys) {
    t.capacity = most_pages(keys);
    std::size_t bytes = static_cast<std::size_t>(t.capacity) * PAGE;
    void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) refuse("no memory for the index");
#ifdef MADV_HUGEPAGE
    ::madvise(at, bytes, MADV_HUGEPAGE);
#endif
    t.pages = static_cast<uint8_t*>(at);
}

// An empty tree: its root, page 1, a leaf without items.
template <bool IN_STORE>
void start_index(Tree& t) {
    t.root = 1;
    t.next = 2;
    t.height = 0;
    std::memset(new_page<IN_STORE>(t, 1), 0, PAGE);
}

// The live ones among n records enter the index, numbered on from recno,
// while the store can take them: answers how many of the records were
// gone through.
template <bool IN_STORE>
uint32_t index_records(Tree& t, const uint8_t* record, uint32_t n, uint32_t length, int32_t& recno) {
    for (uint32_t i = 0; i < n; ++i, record += length) {
        if (record[0] != LIVE) continue;
        if constexpr (IN_STORE)
            if (!store_takes(*t.store, t.height)) return i;
        make_room(t);
        bool replace = false, insert = false;
        insert_page<IN_STORE>(t, t.root, ++recno, record + 1, &replace, &insert);
        if constexpr (IN_STORE) ++t.store->serial;
    }
    return n;
}

// The header page, and every page in its stored form, as the file vantrel's
// pack leaves; in a store, pages take that form as they are written.
template <bool IN_STORE>
void finish_index(Tree& t) {
    if constexpr (!IN_STORE)
        for (uint32_t n = 1; n < t.next; ++n) to_stored(page_at<false>(t, n), n);
    uint8_t* head = new_page<IN_STORE>(t, 0);
    std::memset(head, 0, PAGE);
    put32(head, t.root);
    put32(head + 4, t.next);
    head[12] = KEY;
    head[14] = PER_PAGE;
    head[16] = 0;  // character keys
    head[18] = ITEM;
    std::memcpy(head + 24, "ID", 3);
}

// ---- the bounded passes ----------------------------------------------------------

constexpr std::size_t BUFFER = 1 << 20;      // the most of the table held at a time
constexpr unsigned long FEWEST_FRAMES = 64;  // room for the pages one insertion can use at once
constexpr unsigned long MOST_FRAMES = 1ul << 22;

// The records a buffer holds whole.
uint32_t buffer_records(const Table& table) {
    std::size_t n = BUFFER / table.record_length;
    return static_cast<uint32_t>(n > 0 ? n : 1);
}

// Asks the disk to start writing the file's bytes from "from" up to "to" (0:
// up to its end), without waiting for them.
void start_writing(int fd, off_t from, off_t to) {
#ifdef SYNC_FILE_RANGE_WRITE
    if (to == 0 || to > from) ::sync_file_range(fd, from, to == 0 ? 0 : to - from, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd, (void)from, (void)to;
#endif
}

// The packed table from the old one, a buffer at a time: the header, the
// live records, the end byte, then the count in the header. The disk starts
// on every part as soon as it is written, but on the first memory page only
// once the count is in it, so that it is not written twice. Meanwhile the
// live records enter the index while its store has room for them without a
// file; recno counts those that did.
uint32_t copy_live(Table& table, int in, int out, std::vector<uint8_t>& buffer, Tree& tree, int32_t& recno) {
    const uint32_t length = table.record_length;
    const uint32_t most = buffer_records(table);
    std::vector<struct iovec> pieces;
    pieces.push_back({table.new_header.data(), table.new_header.size()});
    std::size_t fixed = 1;
    uint8_t end_byte = END_BYTE;
    uint32_t live = 0, left = table.count;
    off_t from = table.header_length, written = 0;
    const long page_size = ::sysconf(_SC_PAGESIZE);
    const off_t first_page = page_size > 8 ? page_size : 8;
    do {
        uint32_t n = left < most ? left : most;
        read_at(in, buffer.data(), static_cast<std::size_t>(n) * length, from, TABLE);
        uint32_t found = gather_live(pieces, fixed, buffer.data(), n, length);
        if (static_cast<uint32_t>(recno) == live) index_records<true>(tree, buffer.data(), n, length, recno);
        live += found;
        from += static_cast<off_t>(n) * length;
        left -= n;
        if (left == 0) pieces.push_back({&end_byte, 1});
        off_t size = 0;
        for (const struct iovec& piece : pieces) size += static_cast<off_t>(piece.iov_len);
        write_gathered(out, pieces.data(), static_cast<int>(pieces.size()), -1, NEW_TABLE);
        start_writing(out, written > first_page ? written : first_page, written + size);
        written += size;
        pieces.clear();
        fixed = 0;
    } while (left > 0);
    // The count is the engine's header update when any record was written;
    // with none the created header's count of 0 stays.
    if (live > 0) {
        put32(table.new_header.data() + 4, live);
        struct iovec count = {table.new_header.data() + 4, 4};
        write_gathered(out, &count, 1, 4, NEW_TABLE);
    }
    start_writing(out, 0, first_page);
    return live;
}

// The rest of the index, now that its file is there: the live records not
// in it yet, read again from the packed table a buffer at a time.
void index_packed(Tree& tree, const Table& table, uint32_t live, int32_t recno, int packed, int index,
                  std::vector<uint8_t>& buffer) {
    const uint32_t length = table.record_length;
    const uint32_t most = buffer_records(table);
    tree.store->fd = index;
    off_t from = static_cast<off_t>(table.new_header.size()) + static_cast<off_t>(recno) * length;
    for (uint32_t left = live - static_cast<uint32_t>(recno); left > 0;) {
        uint32_t n = left < most ? left : most;
        read_at(packed, buffer.data(), static_cast<std::size_t>(n) * length, from, TABLE);
        index_records<true>(tree, buffer.data(), n, length, recno);
        from += static_cast<off_t>(n) * length;
        left -= n;
    }
    finish_index<true>(tree);
    write_all(*tree.store);
}

}  // namespace

int main(int argc, char** argv) {
    // Without --pages the index is held whole; with it, in that many frames.
    unsigned long frames = 0;
    bool usage = (argc != 2 && argc != 4) || !same_folded(argv[1], "-r");
    if (!usage && argc == 4) {
        char* end = nullptr;
        frames = std::strtoul(argv[3], &end, 10);
        usage = std::strcmp(argv[2], "--pages") != 0 || end == argv[3] || *end != '\0' ||
                frames < FEWEST_FRAMES || frames > MOST_FRAMES;
    }
    if (usage) {
        std::fprintf(stderr,
                     "usage: vantrel-bench-floor -r [--pages N] (in the menu folder; N from %lu to %lu)\n",
                     FEWEST_FRAMES, MOST_FRAMES);
        return 2;
    }
    const bool bounded = frames > 0;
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

    int in = ::open(TABLE, O_RDONLY | O_CLOEXEC);
    if (in < 0) refuse("MENU.DBF cannot be opened");
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) refuse("MENU.DBF cannot be examined");
    Table table{};
    table.size = static_cast<std::size_t>(st.st_size);
    if (table.size == 0) refuse("MENU.DBF is empty");
    std::vector<uint8_t> head;
    if (!bounded) {
        // The table is mapped rather than read: its bytes are looked at
        // where the page cache holds them and written from there.
        void* mapped = ::mmap(nullptr, table.size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0);
        if (mapped == MAP_FAILED) refuse("MENU.DBF cannot be read");
        ::close(in);
        table.head = static_cast<const uint8_t*>(mapped);
    } else {
        head.resize(table.size < HEADER_LOOKED_AT ? table.size : HEADER_LOOKED_AT);
        if (::pread(in, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()))
            refuse("MENU.DBF cannot be read");
        table.head = head.data();
    }
    read_header(table);

    Tree tree{};
    Store store;
    int32_t recno = 0;  // the live records in the index so far
    std::vector<uint8_t> buffer;
    std::vector<char> counts;
    uint32_t live = 0;
    int out;
    if (!bounded) {
        // The packed table: its header, the runs of live records as they
        // lie in the old one, the end byte.
        std::vector<struct iovec> pieces;
        pieces.push_back({table.new_header.data(), table.new_header.size()});
        live = gather_live(pieces, 1, table.head + table.header_length, table.count, table.record_length);
        uint8_t end_byte = END_BYTE;
        pieces.push_back({&end_byte, 1});
        // The count is the engine's header update when any record was
        // written; with none the created header's count of 0 stays.
        put32(table.new_header.data() + 4, live);
        reserve_pages(tree, table.count);

        out = create_new(NEW_TABLE);
        new_table_made = true;
        write_gathered(out, pieces.data(), static_cast<int>(pieces.size()), -1, NEW_TABLE);
        give_owner(out, table_owner);
        // The disk starts on the packed table while the index is made; the
        // flush below then waits for what is left of it.
        start_writing(out, 0, 0);
        start_index<false>(tree);
        index_records<false>(tree, table.head + table.header_length, table.count, table.record_length, recno);
        finish_index<false>(tree);
        counts = running_count(live);
    } else {
        buffer.resize(static_cast<std::size_t>(buffer_records(table)) * table.record_length);
        make_store(store, static_cast<uint32_t>(frames));
        tree.store = &store;
        tree.capacity = most_pages(table.count);
        start_index<true>(tree);
        out = create_new(NEW_TABLE);
        new_table_made = true;
        live = copy_live(table, in, out, buffer, tree, recno);
        give_owner(out, table_owner);
        ::close(in);
    }
    if (::fsync(out) != 0) broke(NEW_TABLE);

    // The count goes to the console whole, or a buffer at a time.
    char* room = reinterpret_cast<char*>(buffer.data());
    if (!bounded) {
        if (::close(out) != 0) broke(NEW_TABLE);
        struct iovec first[3] = {text_piece(SIGN_ON), {counts.data(), counts.size()}, text_piece(COPIED)};
        console(first, 3);
    } else {
        console_counted(SIGN_ON, live, COPIED, room, buffer.size());
    }

    // The swap, as vantrel makes it: the old table keeps a second name, the
    // old index goes, the packed table takes the table's name.
    if (old_there && ::unlink(OLD_TABLE) != 0) broke(OLD_TABLE);
    if (::link(TABLE, OLD_TABLE) != 0) broke(OLD_TABLE);
    if (index_there && ::unlink(INDEX) != 0) broke(INDEX);
    if (::rename(NEW_TABLE, TABLE) != 0) broke(TABLE);
    new_table_made = false;
    if (::fsync(folder) != 0) broke(".");

    int index = create_new(NEW_INDEX);
    if (!bounded) {
        struct iovec whole = {tree.pages, static_cast<std::size_t>(tree.next) * PAGE};
        write_gathered(index, &whole, 1, -1, NEW_INDEX);
    } else {
        // The packed table is read through the descriptor it was written by.
        index_packed(tree, table, live, recno, out, index, buffer);
        if (::close(out) != 0) broke(TABLE);
    }
    give_owner(index, index_owner);
    if (::fsync(index) != 0) broke(NEW_INDEX);
    if (::close(index) != 0) broke(NEW_INDEX);
    if (::rename(NEW_INDEX, INDEX) != 0) broke(INDEX);
    if (::fsync(folder) != 0) broke(".");

    if (!bounded) {
        struct iovec second[3] = {text_piece(INDEXING), {counts.data(), counts.size()}, text_piece(DONE)};
        console(second, 3);
    } else {
        console_counted(INDEXING, live, DONE, room, buffer.size());
    }
    return console_lost ? 11 : 0;
}
