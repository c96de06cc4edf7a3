// vantrel-db dump-index and check: the tree of an index, page by page, and
// the rules an index and its table must keep.
//
// The tree is walked and checked by the index engine itself (ndx_check),
// which reads every page as the engine's searches read it and reports each
// rule of the tree it finds broken; this file words the reports, prints the
// pages the walk hands over, and checks the fit of the index with its table.
// The header values come from ndx_info, the key expression from
// ndx_expression.
//
// dump-index --dot draws the same walk as a Graphviz graph: a node for each
// page read, an edge for each child an interior item names, the leaves in
// one rank. The walk reads each page at most once, so a loop of pages in a
// damaged file is drawn as an edge back to a page already drawn, and the
// graph stays as large as the file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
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
    int16_t status = ndx_open_read(db_file_name(name).c_str(), handle);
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

struct IndexFit;
struct IndexWalk;
struct IndexDot;
void index_fit_item(IndexWalk& w, uint32_t page, int k, const NdxItem& item);

struct IndexWalk {
    NdxHandle* h;        // the open index
    NdxInfo info;        // its header values
    const char* name;    // its file name, for messages
    bool dump;           // print every page as it is visited
    long problems;       // problems reported
    IndexFit* fit;       // the fit with the table, while its walk is made
    unsigned long keys;  // leaf items the fit's walk met
    IndexDot* dot;       // the graph, when the dump draws one instead
};

// What a drawing keeps between pages: the pages drawn, the children their
// items name, and the leaves.
struct IndexDot {
    std::set<uint32_t> drawn;
    std::set<uint32_t> named;
    std::vector<uint32_t> leaves;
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
        db_flush();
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

// Text inside a dot string: the quote and the backslash escaped. Keys
// come here already escaped to printable ASCII (db_escape), so the graph
// is ASCII whatever the file holds.
std::string index_dot_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// One page as a node, each line left-justified, and an edge to each child
// its items name.
void index_dot_page(IndexWalk& w, const NdxPage& page, int depth) {
    IndexDot& dot = *w.dot;
    const unsigned long number = page.number;
    dot.drawn.insert(page.number);
    if (!page.interior) dot.leaves.push_back(page.number);
    std::string label = db_format("page %lu%s  %s  depth %d  items %d\\l", number,
                                  page.number == w.info.root_page ? "  root" : "",
                                  page.interior ? "interior" : "leaf", depth, page.count);
    std::string edges;
    NdxItem item;
    for (int k = 1; ndx_page_item(w.h, &page, k, &item); ++k) {
        if (page.interior && k == page.count) {
            label += db_format("%d  (rightmost)\\l", k);
        } else {
            label += db_format("%d  ", k) + index_dot_text(index_key_text(w, item.key));
            label += db_format("  record %lu\\l", static_cast<unsigned long>(item.recno));
        }
        if (item.lower == 0) continue;
        dot.named.insert(item.lower);
        edges +=
            db_format("  p%lu -> p%lu [label=\"%d\"];\n", number, static_cast<unsigned long>(item.lower), k);
    }
    db_out(db_format("  p%lu [label=\"", number) + label + "\"];\n" + edges);
}

// The start of the graph: its name and a title of the file and its key.
void index_dot_begin(const IndexWalk& w, const uint8_t* expression, int length) {
    std::string title;
    db_escape(title, reinterpret_cast<const uint8_t*>(w.name), std::strlen(w.name));
    title += "  key ";
    db_quote(title, expression, static_cast<std::size_t>(length));
    title += db_format("  %s, %u bytes", w.info.numeric ? "numeric" : "character", w.info.key_length);
    db_out("digraph index {\n  labelloc=t;\n  label=\"" + index_dot_text(title) +
           "\";\n  node [shape=box, fontname=monospace];\n");
}

// The end of the graph: the children named but never drawn (beyond the
// file, unreadable, or the header page) as dashed nodes, the leaves in one
// rank.
void index_dot_end(const IndexWalk& w) {
    const IndexDot& dot = *w.dot;
    std::string out;
    for (uint32_t page : dot.named)
        if (dot.drawn.count(page) == 0)
            out += db_format("  p%lu [label=\"page %lu  not read\", style=dashed];\n",
                             static_cast<unsigned long>(page), static_cast<unsigned long>(page));
    if (!dot.leaves.empty()) {
        out += "  {rank=same;";
        for (uint32_t page : dot.leaves) out += db_format(" p%lu;", static_cast<unsigned long>(page));
        out += "}\n";
    }
    out += "}\n";
    db_out(out);
}

// Each page the walk reads: drawn or printed by the dump, its items kept by
// the check when it is a leaf.
void index_page(void* context, const NdxPage* page, int depth) {
    IndexWalk& w = *static_cast<IndexWalk*>(context);
    if (w.dot) {
        index_dot_page(w, *page, depth);
        return;
    }
    if (w.dump) {
        index_print_page(w, *page, depth);
        return;
    }
    if (page->interior || !w.fit) return;
    NdxItem item;
    for (int k = 1; ndx_page_item(w.h, page, k, &item); ++k) index_fit_item(w, page->number, k, item);
}

// Walks and checks the tree; false, with the problem on standard error, when
// the walk could not be made.
bool index_walk(IndexWalk& w, NdxCheckSummary* summary) {
    NdxCheckCalls calls{index_report, index_page, &w};
    int16_t status = ndx_check(w.h, &calls, summary);
    if (status == DBC_OK) return true;
    db_flush();
    const char* problem = ndx_code_text(_dbcerr);
    std::fprintf(stderr, "vantrel-db: %s: %s (status %d, _dbcerr %d)\n", w.name,
                 problem != nullptr ? problem : "cannot be checked", status, _dbcerr);
    return false;
}

// ---- fit with the table -------------------------------------------------------

// A bit for each record of the table, numbered from 1.
struct IndexBits {
    std::vector<uint8_t> bytes;
    explicit IndexBits(uint32_t records) : bytes(records / 8 + 1, 0) {}
    bool get(uint32_t r) const { return (bytes[r / 8] >> (r % 8) & 1) != 0; }
    void set(uint32_t r) { bytes[r / 8] = static_cast<uint8_t>(bytes[r / 8] | 1 << (r % 8)); }
};

// Where a record's key comes from: the fields the key expression names,
// joined by '+' (character keys), or one numeric or date field (numeric
// keys). An expression that names no field, or anything but fields, is
// judged by the record's first key_length data bytes.
struct IndexKeySource {
    bool fields;                         // the expression names the fields below
    std::vector<FieldDescriptor> named;  // those fields, in order
    std::vector<std::size_t> offset;     // each one's offset in the record's data
    bool first_bytes;                    // the key is the record's first key_length bytes
    std::string expression;              // the expression as shown in messages
};

struct IndexFit {
    const char* table_name;         // the table as given, for messages
    DbfHandle* table;               // open for reading
    uint32_t records;               // the header's record count
    uint32_t present;               // records whose bytes the file holds
    uint32_t readable;              // records read without failure, from 1
    std::size_t data_length;        // bytes of a record's data
    IndexKeySource source;          // what a key is made of
    IndexBits deleted;              // the records marked deleted
    IndexBits keyed;                // the records that have a key
    std::vector<uint8_t> data;      // one record's data
    std::vector<uint8_t> expected;  // the key it should have
};

bool index_name_equal(const std::string& a, const char* b) {
    std::size_t n = strnlen(b, 11);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

std::string index_trim(const std::string& text) {
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Reads the expression's field names against the table's fields.
IndexKeySource index_key_source(const IndexWalk& w, DbfHandle* table, const uint8_t* expression, int length) {
    IndexKeySource src{false, {}, {}, true, std::string()};
    db_escape(src.expression, expression, static_cast<std::size_t>(length));
    std::vector<FieldDescriptor> fields(DBF_MAX_FIELDS + 1);
    uint16_t data_length = 0;
    uint8_t month, day, year, count = 0;
    if (dbf_info(table, &data_length, &month, &day, &year, &count, fields.data()) != DBC_OK) return src;
    std::string text(reinterpret_cast<const char*>(expression), static_cast<std::size_t>(length));
    std::size_t start = 0;
    for (;;) {
        std::size_t plus = text.find('+', start);
        std::string part =
            index_trim(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
        std::size_t offset = 0;
        bool found = false;
        for (unsigned k = 0; k < count && !found; ++k) {
            if (index_name_equal(part, fields[k].name)) {
                src.named.push_back(fields[k]);
                src.offset.push_back(offset);
                found = true;
            }
            offset += fields[k].length;
        }
        if (!found) return src;
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    if (w.info.numeric) {
        char type = src.named[0].type;
        if (src.named.size() != 1 || (type != 'N' && type != 'F' && type != 'D')) return src;
    }
    src.fields = true;
    src.first_bytes = !w.info.numeric && src.named.size() == 1 && src.offset[0] == 0 &&
                      src.named[0].length >= w.info.key_length;
    return src;
}

// The Julian day number of a date field's YYYYMMDD, as numeric index keys
// hold dates; false for a field that holds no such date.
bool index_julian_day(const uint8_t* field, std::size_t length, double* day) {
    if (length != 8) return false;
    long v[3] = {0, 0, 0};
    const int width[3] = {4, 2, 2};
    const uint8_t* at = field;
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < width[p]; ++i, ++at) {
            if (*at < '0' || *at > '9') return false;
            v[p] = v[p] * 10 + (*at - '0');
        }
    long a = (14 - v[1]) / 12, y = v[0] + 4800 - a, m = v[1] + 12 * a - 3;
    *day = static_cast<double>(v[2] + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045);
    return true;
}

// Sets fit.expected to the key the record in fit.data should have; false
// when the record's field holds nothing a key can be told from.
bool index_expected_key(const IndexWalk& w, IndexFit& fit) {
    const std::size_t key_length = w.info.key_length;
    const IndexKeySource& src = fit.source;
    fit.expected.assign(key_length < 8 ? 8 : key_length, ' ');
    if (!src.fields) {
        std::memcpy(fit.expected.data(), fit.data.data(), key_length);
        return true;
    }
    if (w.info.numeric) {
        const FieldDescriptor& f = src.named[0];
        const uint8_t* field = fit.data.data() + src.offset[0];
        double value = 0;
        if (f.type == 'D') {
            if (!index_julian_day(field, f.length, &value)) return false;
        } else {
            std::string text = index_trim(std::string(reinterpret_cast<const char*>(field), f.length));
            char* end = nullptr;
            value = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
            if (!text.empty() && *end != '\0') return false;
        }
        double_put(value, fit.expected.data());
        return true;
    }
    std::size_t at = 0;
    for (std::size_t k = 0; k < src.named.size() && at < key_length; ++k) {
        std::size_t n = src.named[k].length;
        if (n > key_length - at) n = key_length - at;
        std::memcpy(&fit.expected[at], fit.data.data() + src.offset[k], n);
        at += n;
    }
    return true;
}

// One leaf item against the table: its record is there, has only this
// key, and holds the key's bytes.
void index_fit_item(IndexWalk& w, uint32_t page, int k, const NdxItem& item) {
    IndexFit& fit = *w.fit;
    const std::size_t key_length = w.info.key_length;
    std::string at = index_at(page, k);
    ++w.keys;
    unsigned long r = item.recno;
    if (r == 0 || r > fit.records) {
        index_problem(w, at,
                      db_format("record number %lu is beyond the table's %lu records", r,
                                static_cast<unsigned long>(fit.records)));
        return;
    }
    if (r > fit.present) return;  // its bytes are missing; reported before
    const uint32_t recno = static_cast<uint32_t>(r);
    if (fit.keyed.get(recno)) index_problem(w, at, db_format("record %lu has a second key", r));
    fit.keyed.set(recno);
    if (recno > fit.readable || (!fit.source.fields && fit.data_length < key_length)) return;
    uint8_t deleted = 0;
    if (dbf_read(fit.table, static_cast<int32_t>(recno), fit.data.data(), &deleted) != DBC_OK) return;
    if (!index_expected_key(w, fit)) return;
    std::size_t compared = w.info.numeric ? 8 : key_length;
    if (std::memcmp(fit.expected.data(), item.key, compared) == 0) return;
    if (fit.source.first_bytes || !fit.source.fields)
        index_problem(w, at,
                      db_format("key %s differs from record %lu's first %zu bytes %s",
                                index_key_text(w, item.key).c_str(), r, key_length,
                                index_key_text(w, fit.expected.data()).c_str()));
    else
        index_problem(
            w, at,
            db_format("key %s differs from record %lu's %s %s", index_key_text(w, item.key).c_str(), r,
                      fit.source.expression.c_str(), index_key_text(w, fit.expected.data()).c_str()));
}

// The table's header agrees with its file: record 1 begins behind the
// field descriptors, and the record count is that of the whole records the
// file holds. Every live record has exactly one key, made of the fields the
// key expression names (or its first key_length data bytes), and no key
// names a record the table does not have. A deleted record without a key
// is what writers that leave deleted records out of their indexes make:
// it is counted, and answered by note, not as damage. Memory: two bits a
// record, whatever the table and the index hold. Answers the deleted
// records without a key and sets *first to the first of them.
uint32_t index_fit(IndexWalk& w, const char* table_name, DbfHandle* table, const DbfLayout& layout,
                   const DbTableSoundness& sound, const uint8_t* expression, int length, uint32_t* first) {
    const uint32_t records = layout.record_count;
    const uint32_t present = db_table_present(layout, sound);
    const std::size_t data_length = layout.record_length - 1u;
    const std::size_t key_length = w.info.key_length;
    if (sound.code != 0)
        index_problem(w, "table",
                      std::string(table_name) + ": " + dbf_check_text(sound.code, layout, sound.held));
    IndexFit fit{table_name,
                 table,
                 records,
                 present,
                 present,
                 data_length,
                 index_key_source(w, table, expression, length),
                 IndexBits(present),
                 IndexBits(present),
                 std::vector<uint8_t>(data_length + 1),
                 {}};
    for (uint32_t r = 1; r <= present; ++r) {
        uint8_t deleted;
        int16_t status = dbf_read(table, static_cast<int32_t>(r), fit.data.data(), &deleted);
        if (status != DBC_OK) {
            index_problem(
                w, db_format("record %lu", static_cast<unsigned long>(r)),
                db_format("cannot be read from %s (status %d, _dbcerr %d)", table_name, status, _dbcerr));
            fit.readable = r - 1;
            break;
        }
        if (deleted) fit.deleted.set(r);
    }
    if (!fit.source.fields && data_length < key_length)
        index_problem(w, "table",
                      db_format("records of %s hold %zu data bytes, fewer than the key length %zu",
                                table_name, data_length, key_length));

    // The leaves once more, in the order of the tree's walk, each item
    // against its record.
    w.fit = &fit;
    NdxCheckCalls calls{nullptr, index_page, &w};
    NdxCheckSummary summary;
    ndx_check(w.h, &calls, &summary);
    w.fit = nullptr;
    uint32_t unkeyed_deleted = 0;
    for (uint32_t r = 1; r <= present; ++r) {
        if (fit.keyed.get(r)) continue;
        if (r <= fit.readable && fit.deleted.get(r)) {
            if (unkeyed_deleted++ == 0) *first = r;
            continue;
        }
        index_problem(w, db_format("record %lu", static_cast<unsigned long>(r)), "has no key");
    }
    return unkeyed_deleted;
}

}  // namespace

// dump-index [--dot] FILE.NDX
int db_dump_index(int argc, char** argv) {
    static const char* const operands[] = {"FILE.NDX"};
    const char* name = nullptr;
    int count = 0;
    bool dot = false;
    if (!db_words("dump-index", argc, argv, "--dot", &dot, &name, 1, 1, operands, &count))
        return DB_EXIT_UNREADABLE;
    uint8_t expression[NDX_EXPRESSION_ROOM];
    int length = 0;
    NdxHandle* h = nullptr;
    NdxInfo info{};
    int opened = index_open(name, &h, &info, expression, &length);
    if (opened != DB_EXIT_OK) return opened;

    if (dot) {
        IndexDot graph;
        IndexWalk w{h, info, name, true, 0, nullptr, 0, &graph};
        index_dot_begin(w, expression, length);
        NdxCheckSummary summary;
        // A walk cut short still ends its graph, so what was drawn can be
        // read; the status says it is not the whole tree.
        bool walked = index_walk(w, &summary);
        index_dot_end(w);
        db_flush();
        ndx_close(h);
        if (!walked) return DB_EXIT_UNREADABLE;
        return w.problems == 0 ? DB_EXIT_OK : DB_EXIT_DAMAGE;
    }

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

    IndexWalk w{h, info, name, true, 0, nullptr, 0, nullptr};
    NdxCheckSummary summary;
    bool walked = index_walk(w, &summary);
    db_flush();
    ndx_close(h);
    if (!walked) return DB_EXIT_UNREADABLE;
    return w.problems == 0 ? DB_EXIT_OK : DB_EXIT_DAMAGE;
}

// check FILE.DBF FILE.NDX
int db_check(int argc, char** argv) {
    static const char* const operands[] = {"FILE.DBF", "FILE.NDX"};
    const char* names[2] = {nullptr, nullptr};
    int count = 0;
    if (!db_words("check", argc, argv, nullptr, nullptr, names, 2, 2, operands, &count))
        return DB_EXIT_UNREADABLE;
    const char* table_name = names[0];
    const char* index_name = names[1];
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

    IndexWalk w{h, info, index_name, false, 0, nullptr, 0, nullptr};
    NdxCheckSummary summary;
    if (!index_walk(w, &summary)) {
        ndx_close(h);
        dbf_close(table);
        return DB_EXIT_UNREADABLE;
    }
    uint32_t first = 0;
    uint32_t unkeyed = index_fit(w, table_name, table, layout, sound, expression, length, &first);
    if (w.problems == 0)
        db_out(db_format(
            "%s and %s are sound: %lu key%s in %ld page%s, depth %d, %lu record%s\n", table_name, index_name,
            w.keys, w.keys == 1 ? "" : "s", summary.pages, summary.pages == 1 ? "" : "s", summary.depth,
            static_cast<unsigned long>(layout.record_count), layout.record_count == 1 ? "" : "s"));
    else
        db_out(db_format("%s and %s: %ld problem%s found\n", table_name, index_name, w.problems,
                         w.problems == 1 ? "" : "s"));
    if (unkeyed > 0)
        db_out(
            db_format("note: %lu deleted record%s of %s, from record %lu, %s no key in %s: its writer leaves "
                      "deleted records out of the index. The menu system's own index holds every record's "
                      "key, so vantrel -l refuses this index and vantrel -r rebuilds it.\n",
                      static_cast<unsigned long>(unkeyed), unkeyed == 1 ? "" : "s", table_name,
                      static_cast<unsigned long>(first), unkeyed == 1 ? "has" : "have", index_name));
    db_flush();
    ndx_close(h);
    dbf_close(table);
    return w.problems == 0 ? DB_EXIT_OK : DB_EXIT_DAMAGE;
}

}  // namespace vantrel
