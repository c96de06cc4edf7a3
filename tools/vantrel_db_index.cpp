// vantrel-db dump-index and check: the tree of an index, page by page, and
// the rules an index and its table must keep.
//
// Pages are read by the index engine's own page reader: the walk sets the
// handle's cur to the entry of the page's level and calls ndx_load_page, so
// the checks see exactly what the engine's searches see (the in-memory
// count, the engine's refusal of over-full pages and of cycles on the way
// down). Each page is copied out of its path entry at once, so that a
// failed load, after which the path is reset, does not take the pages of
// the levels above from under the walk. The header values come from the
// handle; the key type and the key expression, which the handle does not
// keep, from the raw header page read through the seam.
//
// What the walk keeps true:
//   1. No page is loaded twice: a page reached a second time is reported
//      and not entered, so a cycle of child pages ends the branch, and
//      interior pages whose items share a subtree cost one visit of it:
//      the walk enters at most the file's pages, whatever they name.
//   2. The walk is never deeper than the path (NDX_PATH_DEPTH entries).
//   3. Only items that lie wholly inside the page buffer are read.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/dbc.h"
#include "index/ndx.h"
#include "index/ndx_format.h"
#include "table/dbf.h"
#include "tools/vantrel_db.h"

namespace vantrel {
namespace {

// ---- opening ----------------------------------------------------------------

const char* index_open_problem(int16_t code) {
    switch (code) {
        case 1401: return "no free index slot";
        case 1402: return "cannot be opened for reading";
        case 1403: return "no memory for the header page";
        case 1404: return "shorter than one header page";
        case 1405: return "not an index: the key type is neither 0 nor 1";
        case NDX_ERR_HEADER:
            return "the header's key length, item size and keys per page do not fit a page";
        default: return "cannot be opened as an index";
    }
}

// Opens an index for reading only and reads its raw header page; on
// failure names the file and the problem on standard error.
int index_open(const char* name, NdxHandle** handle, uint8_t* header, bool* have_header) {
    *have_header = db_read_head(name, header, NDX_PAGE_SIZE) == NDX_PAGE_SIZE;
    int16_t status = ndx_open_read(name, handle);
    if (status == DBC_OK && *have_header) return DB_EXIT_OK;
    if (status == DBC_OK) {
        ndx_close(*handle);
        std::fprintf(stderr, "vantrel-db: %s: the header page cannot be read\n", name);
        return DB_EXIT_UNREADABLE;
    }
    std::fprintf(stderr, "vantrel-db: %s: %s (status %d, _dbcerr %d)\n", name,
                 index_open_problem(_dbcerr), status, _dbcerr);
    return DB_EXIT_UNREADABLE;
}

const char* index_load_problem(int16_t code) {
    switch (code) {
        case 2703: return "no memory for a page buffer";
        case 2704: return "cannot be reached in the file";
        case 2705: return "lies beyond the end of the file";
        case NDX_ERR_DEPTH: return "lies deeper than the page path's 32 levels";
        case NDX_ERR_CYCLE: return "is already on the way down from the root";
        default: return "cannot be read";
    }
}

// ---- the walk ---------------------------------------------------------------

// One leaf item in index order, for the order and fit checks.
struct IndexLeafItem {
    uint32_t page;             // leaf page
    int item;                  // 1-based item number in it
    uint32_t recno;            // its record number
    std::vector<uint8_t> key;  // key_length bytes
};

struct IndexWalk {
    NdxHandle* h;                       // the open index
    const char* name;                   // its file name, for messages
    bool dump;                          // print every page as it is visited
    std::set<uint32_t> seen;            // pages entered (keeps invariant 1)
    int leaf_depth;                     // depth of the first leaf, -1 before
    uint32_t leaf_depth_page;           // that leaf
    long pages;                         // pages entered and read
    int deepest;                        // deepest level read
    long problems;                      // problems reported
    std::vector<IndexLeafItem> leaves;  // every leaf item, left to right
};

std::string index_key_text(const IndexWalk& w, const uint8_t* key) {
    std::string text;
    if (w.h->numeric)
        db_numeric_text(text, key);
    else
        db_quote(text, key, w.h->key_length);
    return text;
}

// Reports one problem. The dump reports to standard error, naming the file;
// the check lists its problems on standard output.
void index_problem(IndexWalk& w, const std::string& where, const std::string& what) {
    ++w.problems;
    std::string line = where.empty() ? what : where + ": " + what;
    if (w.dump) {
        std::fflush(stdout);
        std::fprintf(stderr, "vantrel-db: %s: %s\n", w.name, line.c_str());
    } else {
        db_out(line + "\n");
    }
}

std::string index_at(uint32_t page, int item) {
    if (page == 0) return "header";
    if (item == 0) return db_format("page %lu", static_cast<unsigned long>(page));
    return db_format("page %lu item %d", static_cast<unsigned long>(page), item);
}

// Loads page into the path entry of depth and copies it out. False, with the
// problem reported against where it was reached from, when it cannot be.
bool index_load(IndexWalk& w, int depth, uint32_t page, const std::string& from, uint8_t* copy) {
    w.h->cur = depth;
    int16_t status = ndx_load_page(w.h, page);
    if (status == DBC_OK && w.h->path[depth].buf != nullptr) {
        std::memcpy(copy, w.h->path[depth].buf, NDX_PAGE_SIZE);
        return true;
    }
    std::string what;
    if (_dbcerr == NDX_ERR_COUNT) {
        // The engine refuses the page; its count byte, as it would be held,
        // says by how much it is over.
        uint8_t raw[NDX_PAGE_SIZE];
        long got = db_read_at(w.name, ndx_page_offset(page), raw, NDX_PAGE_SIZE);
        int count = -1;
        if (got == NDX_PAGE_SIZE) {
            count = ndx_page_count(raw) + (ndx_page_interior(raw) ? 1 : 0);
        }
        what = db_format("page %lu holds %d items, more than keys per page %u",
                         static_cast<unsigned long>(page), count, w.h->keys_per_page);
    } else {
        what = db_format("page %lu %s (_dbcerr %d)", static_cast<unsigned long>(page),
                         index_load_problem(_dbcerr), _dbcerr);
    }
    index_problem(w, from, what);
    ndx_reset_path(w.h);
    return false;
}

void index_print_page(const IndexWalk& w, uint32_t page, int depth, const uint8_t* buf, int count,
                      int readable) {
    bool interior = ndx_page_interior(buf);
    std::string out = db_format("\npage %lu  %s  depth %d  items %d\n", static_cast<unsigned long>(page),
                                interior ? "interior" : "leaf", depth, count);
    if (readable > 0) out += "   item      lower     record  key\n";
    for (int k = 1; k <= readable; ++k) {
        const uint8_t* item = ndx_item(buf, k, w.h->item_size);
        out += db_format("  %5d  %9lu  %9lu  ", k, static_cast<unsigned long>(ndx_item_lower(item)),
                         static_cast<unsigned long>(ndx_item_recno(item)));
        out += index_key_text(w, ndx_item_key(item));
        if (interior && k == count) out += "  (rightmost)";
        out += '\n';
    }
    db_out(out);
}

// Walks the subtree of page, reached from item from_item of from_page (the
// header for the root), at depth. On return max holds the largest item of
// the subtree (its first key_length + 8 bytes) when it could be found.
void index_walk(IndexWalk& w, int depth, uint32_t page, uint32_t from_page, int from_item,
                std::vector<uint8_t>& max) {
    max.clear();
    std::string from = index_at(from_page, from_item);
    const char* via = from_page == 0 ? "root page" : "lower page";
    if (page >= w.h->next_page) {
        index_problem(w, from, db_format("%s %lu is not below the next page %lu", via,
                                         static_cast<unsigned long>(page),
                                         static_cast<unsigned long>(w.h->next_page)));
        return;
    }
    if (page == 0) {
        index_problem(w, from, db_format("%s 0 is the header page", via));
        return;
    }
    if (w.seen.count(page) != 0) {
        index_problem(w, from, db_format("page %lu is reached a second time", static_cast<unsigned long>(page)));
        return;
    }
    w.seen.insert(page);
    if (depth >= NDX_PATH_DEPTH) {
        index_problem(w, from, db_format("page %lu lies deeper than %d levels", static_cast<unsigned long>(page),
                                         NDX_PATH_DEPTH));
        return;
    }
    uint8_t buf[NDX_PAGE_SIZE];
    if (!index_load(w, depth, page, from, buf)) return;
    ++w.pages;
    if (depth > w.deepest) w.deepest = depth;

    const int size = w.h->item_size;
    const int count = ndx_page_count(buf);
    const bool interior = ndx_page_interior(buf);
    int readable = count;
    while (readable > 0 && !ndx_item_fits(readable, size)) --readable;
    std::string here = index_at(page, 0);
    if (w.dump) index_print_page(w, page, depth, buf, count, readable);

    if (count > w.h->keys_per_page)
        index_problem(w, here, db_format("%d items, more than keys per page %u", count, w.h->keys_per_page));
    if (readable < count)
        index_problem(w, here, db_format("%d items of %d bytes do not fit in a page", count, size));
    if (count == 0) {
        // Only the root of an empty index may be empty.
        if (depth != 0) index_problem(w, here, "no items");
        return;
    }
    const int item_bytes = NDX_ITEM_FIXED + w.h->key_length;

    if (!interior) {
        if (w.leaf_depth < 0) {
            w.leaf_depth = depth;
            w.leaf_depth_page = page;
        } else if (depth != w.leaf_depth) {
            index_problem(w, here,
                          db_format("leaf at depth %d, but leaf page %lu is at depth %d", depth,
                                    static_cast<unsigned long>(w.leaf_depth_page), w.leaf_depth));
        }
        for (int k = 1; k <= readable; ++k) {
            const uint8_t* item = ndx_item(buf, k, size);
            if (ndx_item_lower(item) != 0)
                index_problem(w, index_at(page, k),
                              db_format("lower page %lu in a leaf",
                                        static_cast<unsigned long>(ndx_item_lower(item))));
            IndexLeafItem leaf{page, k, ndx_item_recno(item),
                               std::vector<uint8_t>(ndx_item_key(item), ndx_item_key(item) + w.h->key_length)};
            if (!w.leaves.empty()) {
                const IndexLeafItem& prev = w.leaves.back();
                int16_t c = ndx_cmp_key(w.h, prev.key.data(), leaf.key.data());
                if (c == 2 || (c == 1 && prev.recno > leaf.recno))
                    index_problem(w, index_at(page, k),
                                  db_format("key %s record %lu is out of order after %s key %s record %lu",
                                            index_key_text(w, leaf.key.data()).c_str(),
                                            static_cast<unsigned long>(leaf.recno),
                                            index_at(prev.page, prev.item).c_str(),
                                            index_key_text(w, prev.key.data()).c_str(),
                                            static_cast<unsigned long>(prev.recno)));
            }
            w.leaves.push_back(leaf);
        }
        if (readable > 0) {
            const uint8_t* last = ndx_item(buf, readable, size);
            max.assign(last, last + item_bytes);
        }
        return;
    }

    std::vector<uint8_t> sub;
    for (int k = 1; k <= readable; ++k) {
        const uint8_t* item = ndx_item(buf, k, size);
        uint32_t lower = ndx_item_lower(item);
        if (lower == 0) {
            index_problem(w, index_at(page, k), "no lower page in an interior page");
            sub.clear();
        } else {
            index_walk(w, depth + 1, lower, page, k, sub);
        }
        // The rightmost item carries no key that a search compares.
        if (k < count && !sub.empty() &&
            (std::memcmp(sub.data() + NDX_ITEM_KEY, ndx_item_key(item), w.h->key_length) != 0 ||
             ndx_item_recno(sub.data()) != ndx_item_recno(item)))
            index_problem(w, index_at(page, k),
                          db_format("key %s record %lu differs from the largest item of its subtree, "
                                    "key %s record %lu",
                                    index_key_text(w, ndx_item_key(item)).c_str(),
                                    static_cast<unsigned long>(ndx_item_recno(item)),
                                    index_key_text(w, sub.data() + NDX_ITEM_KEY).c_str(),
                                    static_cast<unsigned long>(ndx_item_recno(sub.data()))));
    }
    if (readable == count) max = sub;
}

void index_walk_root(IndexWalk& w) {
    std::vector<uint8_t> max;
    index_walk(w, 0, w.h->root_page, 0, 0, max);
}

// ---- fit with the table -------------------------------------------------------

// The table's header agrees with its file: record 1 begins behind the
// field descriptors, and the record count is that of the whole records the
// file holds. Every record has exactly one key, equal to its first
// key_length data bytes, and no key names a record the table does not have.
void index_fit(IndexWalk& w, const char* table_name, DbfHandle* table, const DbfLayout& layout) {
    const uint32_t records = table->record_count;
    const uint32_t present = db_table_present(layout);
    const uint64_t holds = db_table_holds(table_name, layout);
    const std::size_t data_length = table->record_length - 1u;
    const std::size_t key_length = w.h->key_length;
    if (layout.header_length < layout.header_needed)
        index_problem(w, "table",
                      db_format("the header length %u of %s cuts into its field descriptors, which need %u bytes",
                                layout.header_length, table_name, layout.header_needed));
    if (holds > records)
        index_problem(w, "table",
                      db_format("%s counts %lu records but holds %llu whole records", table_name,
                                static_cast<unsigned long>(records), static_cast<unsigned long long>(holds)));
    if (present < records)
        index_problem(w, "table",
                      db_format("%s counts %lu records but holds only %lu whole records", table_name,
                                static_cast<unsigned long>(records), static_cast<unsigned long>(present)));
    std::vector<uint8_t> data(static_cast<std::size_t>(present) * data_length + 1);
    uint32_t readable = present;
    for (uint32_t r = 1; r <= present; ++r) {
        uint8_t deleted;
        int16_t status = dbf_read(table, static_cast<int32_t>(r), &data[(r - 1) * data_length], &deleted);
        if (status != DBC_OK) {
            index_problem(w, db_format("record %lu", static_cast<unsigned long>(r)),
                          db_format("cannot be read from %s (status %d, _dbcerr %d)", table_name, status,
                                    _dbcerr));
            readable = r - 1;
            break;
        }
    }
    if (data_length < key_length)
        index_problem(w, "table",
                      db_format("records of %s hold %zu data bytes, fewer than the key length %zu",
                                table_name, data_length, key_length));

    std::vector<uint32_t> keys(static_cast<std::size_t>(present) + 1, 0);
    for (const IndexLeafItem& leaf : w.leaves) {
        std::string at = index_at(leaf.page, leaf.item);
        unsigned long r = leaf.recno;
        if (r == 0 || r > records) {
            index_problem(w, at, db_format("record number %lu is beyond the table's %lu records", r,
                                           static_cast<unsigned long>(records)));
            continue;
        }
        if (r > present) continue;  // its bytes are missing; reported above
        if (++keys[r] > 1) index_problem(w, at, db_format("record %lu has a second key", r));
        if (r > readable || data_length < key_length) continue;
        const uint8_t* record = &data[(r - 1) * data_length];
        if (std::memcmp(record, leaf.key.data(), key_length) != 0)
            index_problem(w, at,
                          db_format("key %s differs from record %lu's first %zu bytes %s",
                                    index_key_text(w, leaf.key.data()).c_str(), r, key_length,
                                    index_key_text(w, record).c_str()));
    }
    for (uint32_t r = 1; r <= present; ++r)
        if (keys[r] == 0)
            index_problem(w, db_format("record %lu", static_cast<unsigned long>(r)), "has no key");
}

IndexWalk index_walk_start(NdxHandle* h, const char* name, bool dump) {
    IndexWalk w{h, name, dump, {}, -1, 0, 0, 0, 0, {}};
    return w;
}

}  // namespace

// dump-index FILE.NDX
int db_dump_index(int argc, char** argv) {
    if (argc != 1 || argv[0][0] == '-') return DB_EXIT_USAGE;
    const char* name = argv[0];
    uint8_t header[NDX_PAGE_SIZE];
    NdxHandle* h = nullptr;
    bool have_header = false;
    int opened = index_open(name, &h, header, &have_header);
    if (opened != DB_EXIT_OK) return opened;

    int type = ndx_field_get(header, NDX_HDR_KEY_TYPE);
    const uint8_t* expression = header + NDX_HDR_EXPRESSION;
    std::size_t room = NDX_PAGE_SIZE - NDX_HDR_EXPRESSION;
    std::size_t length = 0;
    while (length < room && expression[length] != 0) ++length;
    std::string out;
    out += db_format("index          %s\n", name);
    out += db_format("root page      %lu\n", static_cast<unsigned long>(h->root_page));
    out += db_format("next page      %lu\n", static_cast<unsigned long>(h->next_page));
    out += db_format("key length     %u\n", h->key_length);
    out += db_format("key type       %d (%s)\n", type, type == NDX_KEY_TYPE_NUMERIC ? "numeric" : "character");
    out += db_format("keys per page  %u\n", h->keys_per_page);
    out += db_format("item size      %u\n", h->item_size);
    out += "key expression ";
    db_quote(out, expression, length);
    out += length == room ? "  (no terminating zero byte)\n" : "\n";
    db_out(out);

    IndexWalk w = index_walk_start(h, name, true);
    index_walk_root(w);
    std::fflush(stdout);
    ndx_close(h);
    return w.problems == 0 ? DB_EXIT_OK : DB_EXIT_DAMAGE;
}

// check FILE.DBF FILE.NDX
int db_check(int argc, char** argv) {
    if (argc != 2 || argv[0][0] == '-' || argv[1][0] == '-') return DB_EXIT_USAGE;
    const char* table_name = argv[0];
    const char* index_name = argv[1];
    DbfHandle* table = nullptr;
    DbfLayout layout{};
    int opened = db_table_open(table_name, &table, &layout);
    if (opened != DB_EXIT_OK) return opened;
    uint8_t header[NDX_PAGE_SIZE];
    NdxHandle* h = nullptr;
    bool have_header = false;
    opened = index_open(index_name, &h, header, &have_header);
    if (opened != DB_EXIT_OK) {
        dbf_close(table);
        return opened;
    }

    IndexWalk w = index_walk_start(h, index_name, false);
    index_walk_root(w);
    index_fit(w, table_name, table, layout);
    if (w.problems == 0)
        db_out(db_format("%s and %s are sound: %lu keys in %ld pages, depth %d, %lu records\n",
                         table_name, index_name, static_cast<unsigned long>(w.leaves.size()), w.pages,
                         w.pages > 0 ? w.deepest + 1 : 0, static_cast<unsigned long>(table->record_count)));
    else
        db_out(db_format("%s and %s: %ld problem%s found\n", table_name, index_name, w.problems,
                         w.problems == 1 ? "" : "s"));
    std::fflush(stdout);
    ndx_close(h);
    dbf_close(table);
    return w.problems == 0 ? DB_EXIT_OK : DB_EXIT_DAMAGE;
}

}  // namespace vantrel
