// vantrel-db dump-index and check: the tree of an index, page by page, and
// the rules an index and its table must keep.
//
// The tree is walked and checked by the index engine itself (ndx_check),
// which reads every page as the engine's searches read it and reports each
// rule of the tree it finds broken; this file words the reports, prints the
// pages the walk hands over, and checks the fit of the index with its table.
// The header values come from ndx_info, the key expression from
// ndx_expression.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/dbc.h"
#include "index/ndx.h"
#include "table/dbf.h"
#include "tools/vantrel_db.h"

namespace vantrel {
namespace {

// ---- opening ----------------------------------------------------------------

// Opens an index for reading only and reads its header values into *info
// and its key expression into expression (NDX_EXPRESSION_ROOM bytes), its
// length into *length; on failure names the file and the problem on
// standard error.
int index_open(const char* name, NdxHandle** handle, NdxInfo* info, uint8_t* expression, int* length) {
    int16_t status = ndx_open_read(name, handle);
    if (status != DBC_OK) {
        const char* problem = ndx_code_text(_dbcerr);
        std::fprintf(stderr, "vantrel-db: %s: %s (status %d, _dbcerr %d)\n", name,
                     problem != nullptr ? problem : "cannot be opened as an index", status, _dbcerr);
        return DB_EXIT_UNREADABLE;
    }
    ndx_info(*handle, info);
    if (ndx_expression(*handle, expression, length) != DBC_OK) {
        const char* problem = ndx_code_text(_dbcerr);
        std::fprintf(stderr, "vantrel-db: %s: %s\n", name,
                     problem != nullptr ? problem : "the header page cannot be read");
        ndx_close(*handle);
        return DB_EXIT_UNREADABLE;
    }
    return DB_EXIT_OK;
}

// ---- the walk ---------------------------------------------------------------

// One leaf item in index order, for the fit with the table.
struct IndexLeafItem {
    uint32_t page;             // leaf page
    int item;                  // 1-based item number in it
    uint32_t recno;            // its record number
    std::vector<uint8_t> key;  // key_length bytes
};

struct IndexWalk {
    NdxHandle* h;                       // the open index
    NdxInfo info;                       // its header values
    const char* name;                   // its file name, for messages
    bool dump;                          // print every page as it is visited
    long problems;                      // problems reported
    std::vector<IndexLeafItem> leaves;  // every leaf item, left to right
};

std::string index_key_text(const IndexWalk& w, const uint8_t* key) {
    std::string text;
    if (w.info.numeric)
        db_numeric_text(text, key);
    else
        db_quote(text, key, w.info.key_length);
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

// The words of one broken rule of the tree, at the item where it shows.
std::string index_fault_text(const IndexWalk& w, const NdxCheckReport& r) {
    const unsigned long child = r.child;
    const char* via = r.page == 0 ? "root page" : "lower page";
    switch (r.fault) {
        case NDX_FAULT_ORDER:
            return db_format(
                "key %s record %lu is out of order after %s key %s record %lu",
                index_key_text(w, r.found.key).c_str(), static_cast<unsigned long>(r.found.recno),
                index_at(r.other_page, r.other_item).c_str(), index_key_text(w, r.other.key).c_str(),
                static_cast<unsigned long>(r.other.recno));
        case NDX_FAULT_SEPARATOR:
            return db_format(
                "key %s record %lu differs from the largest item of its subtree, key %s record %lu",
                index_key_text(w, r.found.key).c_str(), static_cast<unsigned long>(r.found.recno),
                index_key_text(w, r.other.key).c_str(), static_cast<unsigned long>(r.other.recno));
        case NDX_FAULT_LEAF_DEPTH:
            return db_format("leaf at depth %d, but leaf page %lu is at depth %d", r.depth,
                             static_cast<unsigned long>(r.other_page), r.other_depth);
        case NDX_FAULT_TOO_DEEP:
            return db_format("page %lu lies deeper than %d levels", child, NDX_PATH_DEPTH);
        case NDX_FAULT_EMPTY: return "no items";
        case NDX_FAULT_CHILD_OVERFULL:
            return db_format("page %lu holds %d items, more than keys per page %u", child, r.count,
                             w.info.keys_per_page);
        case NDX_FAULT_OVERFULL:
            return db_format("%d items, more than keys per page %u", r.count, w.info.keys_per_page);
        case NDX_FAULT_UNFIT:
            return db_format("%d items of %d bytes do not fit in a page", r.count, w.info.item_size);
        case NDX_FAULT_PAST_NEXT:
            return db_format("%s %lu is not below the next page %lu", via, child,
                             static_cast<unsigned long>(w.info.next_page));
        case NDX_FAULT_HEADER: return db_format("%s 0 is the header page", via);
        case NDX_FAULT_TWICE: return db_format("page %lu is reached a second time", child);
        case NDX_FAULT_UNREADABLE: {
            const char* problem = ndx_code_text(r.code);
            return db_format("page %lu %s (_dbcerr %d)", child,
                             problem != nullptr ? problem : "cannot be read", r.code);
        }
        case NDX_FAULT_LEAF_CHILD:
            return db_format("lower page %lu in a leaf", static_cast<unsigned long>(r.found.lower));
        case NDX_FAULT_NO_CHILD: return "no lower page in an interior page";
        default: return db_format("rule %d is broken", r.rule);
    }
}

void index_report(void* context, const NdxCheckReport* report) {
    IndexWalk& w = *static_cast<IndexWalk*>(context);
    index_problem(w, index_at(report->page, report->item), index_fault_text(w, *report));
}

void index_print_page(const IndexWalk& w, const NdxPage& page, int depth) {
    std::string out =
        db_format("\npage %lu  %s  depth %d  items %d\n", static_cast<unsigned long>(page.number),
                  page.interior ? "interior" : "leaf", depth, page.count);
    NdxItem item;
    if (ndx_page_item(w.h, &page, 1, &item)) out += "   item      lower     record  key\n";
    for (int k = 1; ndx_page_item(w.h, &page, k, &item); ++k) {
        out += db_format("  %5d  %9lu  %9lu  ", k, static_cast<unsigned long>(item.lower),
                         static_cast<unsigned long>(item.recno));
        out += index_key_text(w, item.key);
        if (page.interior && k == page.count) out += "  (rightmost)";
        out += '\n';
    }
    db_out(out);
}

// Each page the walk reads: printed by the dump, its items kept by the
// check when it is a leaf.
void index_page(void* context, const NdxPage* page, int depth) {
    IndexWalk& w = *static_cast<IndexWalk*>(context);
    if (w.dump) {
        index_print_page(w, *page, depth);
        return;
    }
    if (page->interior) return;
    NdxItem item;
    for (int k = 1; ndx_page_item(w.h, page, k, &item); ++k)
        w.leaves.push_back(IndexLeafItem{page->number, k, item.recno,
                                         std::vector<uint8_t>(item.key, item.key + w.info.key_length)});
}

// Walks and checks the tree; false, with the problem on standard error, when
// the walk could not be made.
bool index_walk(IndexWalk& w, NdxCheckSummary* summary) {
    NdxCheckCalls calls{index_report, index_page, &w};
    int16_t status = ndx_check(w.h, &calls, summary);
    if (status == DBC_OK) return true;
    std::fflush(stdout);
    const char* problem = ndx_code_text(_dbcerr);
    std::fprintf(stderr, "vantrel-db: %s: %s (status %d, _dbcerr %d)\n", w.name,
                 problem != nullptr ? problem : "cannot be checked", status, _dbcerr);
    return false;
}

// ---- fit with the table -------------------------------------------------------

// The table's header agrees with its file: record 1 begins behind the
// field descriptors, and the record count is that of the whole records the
// file holds. Every record has exactly one key, equal to its first
// key_length data bytes, and no key names a record the table does not have.
void index_fit(IndexWalk& w, const char* table_name, DbfHandle* table, const DbfLayout& layout,
               const DbTableSoundness& sound) {
    const uint32_t records = layout.record_count;
    const uint32_t present = db_table_present(layout, sound);
    const std::size_t data_length = layout.record_length - 1u;
    const std::size_t key_length = w.info.key_length;
    if (sound.code == DBF_ERR_HEADER_CUT)
        index_problem(
            w, "table",
            db_format("the header length %u of %s cuts into its field descriptors, which need %u bytes",
                      layout.header_length, table_name, layout.header_needed));
    else if (sound.code != 0)
        index_problem(w, "table",
                      db_format("%s counts %lu records but holds %s%llu whole records", table_name,
                                static_cast<unsigned long>(records),
                                sound.code == DBF_ERR_RECORDS_MISSING ? "only " : "",
                                static_cast<unsigned long long>(sound.held)));
    std::vector<uint8_t> data(static_cast<std::size_t>(present) * data_length + 1);
    uint32_t readable = present;
    for (uint32_t r = 1; r <= present; ++r) {
        uint8_t deleted;
        int16_t status = dbf_read(table, static_cast<int32_t>(r), &data[(r - 1) * data_length], &deleted);
        if (status != DBC_OK) {
            index_problem(
                w, db_format("record %lu", static_cast<unsigned long>(r)),
                db_format("cannot be read from %s (status %d, _dbcerr %d)", table_name, status, _dbcerr));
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
            index_problem(w, at,
                          db_format("record number %lu is beyond the table's %lu records", r,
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

}  // namespace

// dump-index FILE.NDX
int db_dump_index(int argc, char** argv) {
    if (argc != 1 || argv[0][0] == '-') return DB_EXIT_USAGE;
    const char* name = argv[0];
    uint8_t expression[NDX_EXPRESSION_ROOM];
    int length = 0;
    NdxHandle* h = nullptr;
    NdxInfo info{};
    int opened = index_open(name, &h, &info, expression, &length);
    if (opened != DB_EXIT_OK) return opened;

    std::string out;
    out += db_format("index          %s\n", name);
    out += db_format("root page      %lu\n", static_cast<unsigned long>(info.root_page));
    out += db_format("next page      %lu\n", static_cast<unsigned long>(info.next_page));
    out += db_format("key length     %u\n", info.key_length);
    const char* kind = info.numeric ? "numeric" : "character";
    out += db_format("key type       %d (%s)\n", info.numeric ? 1 : 0, kind);
    out += db_format("keys per page  %u\n", info.keys_per_page);
    out += db_format("item size      %u\n", info.item_size);
    out += "key expression ";
    db_quote(out, expression, static_cast<std::size_t>(length));
    out += length == NDX_EXPRESSION_ROOM ? "  (no terminating zero byte)\n" : "\n";
    db_out(out);

    IndexWalk w{h, info, name, true, 0, {}};
    NdxCheckSummary summary;
    bool walked = index_walk(w, &summary);
    std::fflush(stdout);
    ndx_close(h);
    if (!walked) return DB_EXIT_UNREADABLE;
    return w.problems == 0 ? DB_EXIT_OK : DB_EXIT_DAMAGE;
}

// check FILE.DBF FILE.NDX
int db_check(int argc, char** argv) {
    if (argc != 2 || argv[0][0] == '-' || argv[1][0] == '-') return DB_EXIT_USAGE;
    const char* table_name = argv[0];
    const char* index_name = argv[1];
    DbfHandle* table = nullptr;
    DbfLayout layout{};
    DbTableSoundness sound{};
    int opened = db_table_open(table_name, &table, &layout, &sound);
    if (opened != DB_EXIT_OK) return opened;
    uint8_t expression[NDX_EXPRESSION_ROOM];
    int length = 0;
    NdxHandle* h = nullptr;
    NdxInfo info{};
    opened = index_open(index_name, &h, &info, expression, &length);
    if (opened != DB_EXIT_OK) {
        dbf_close(table);
        return opened;
    }

    IndexWalk w{h, info, index_name, false, 0, {}};
    NdxCheckSummary summary;
    if (!index_walk(w, &summary)) {
        ndx_close(h);
        dbf_close(table);
        return DB_EXIT_UNREADABLE;
    }
    index_fit(w, table_name, table, layout, sound);
    if (w.problems == 0)
        db_out(db_format("%s and %s are sound: %lu keys in %ld pages, depth %d, %lu records\n", table_name,
                         index_name, static_cast<unsigned long>(w.leaves.size()), summary.pages,
                         summary.depth, static_cast<unsigned long>(layout.record_count)));
    else
        db_out(db_format("%s and %s: %ld problem%s found\n", table_name, index_name, w.problems,
                         w.problems == 1 ? "" : "s"));
    std::fflush(stdout);
    ndx_close(h);
    dbf_close(table);
    return w.problems == 0 ? DB_EXIT_OK : DB_EXIT_DAMAGE;
}

}  // namespace vantrel
