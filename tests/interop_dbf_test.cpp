// Interoperability of table files with Debian's independent xBase readers,
// python3-dbfread and python3-dbf: tables the engine writes (through its
// calls, through vantrel-db run and through the pack command) read the same
// in both, and a menu table that python3-dbf writes in its dBASE III form
// is packed, indexed, listed, deleted from and checked by vantrel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "table/dbf.h"
#include "tests/support/cli.h"
#include "tests/support/menu.h"
#include "tests/support/messages.h"
#include "tests/support/peers.h"
#include "tests/support/xbase.h"

using namespace vtest;
using namespace vantrel;

namespace {

enum Peer { DBFREAD, DBF };
const Peer PEERS[] = {DBFREAD, DBF};
const char* peer_name(Peer peer) { return peer == DBFREAD ? "dbfread" : "dbf"; }

// What one reader prints for a table (tests/interop/read_table.py).
std::vector<std::string> peer_lines(const std::string& dir, const std::string& table, Peer peer,
                                    bool memo_file = true, bool as_given = false) {
    std::vector<std::string> args{peer_name(peer), table};
    if (!memo_file) args.push_back("no-memo-file");
    if (as_given) args.push_back("as-given");
    RunResult r = run_peer(dir, "read_table.py", args);
    EXPECT_EQ(r.status, 0) << r.err;
    return lines_of(r.out);
}

std::string trimmed(const std::string& text) {
    std::size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return "";
    return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

std::string padded(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

std::string right(const std::string& text, std::size_t width) {
    return std::string(width - text.size(), ' ') + text;
}

// ---- how the readers show values ---------------------------------------

std::string shown_text(const std::string& text) {
    std::string s = text.substr(0, text.find_last_not_of(' ') + 1);
    std::string out = "'";
    for (char c : s) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out + "'";
}

// A number field of the given decimal count: dbfread gives an int for digits
// alone and a float otherwise; python3-dbf goes by the decimal count.
std::string shown_number(const std::string& field, int decimals, Peer peer) {
    std::string text = trimmed(field);
    if (text.empty()) return "None";
    bool point = text.find('.') != std::string::npos;
    if (!point) return decimals > 0 && peer == DBF ? text + ".0" : text;
    // Python's repr of the float: trailing zeros dropped, one digit kept.
    while (text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
    return text;
}

std::string shown_date(const std::string& field) {
    if (trimmed(field).empty()) return "None";
    return field.substr(0, 4) + "-" + field.substr(4, 2) + "-" + field.substr(6, 2);
}

std::string shown_logical(char c) {
    if (std::strchr("TtYy", c)) return "True";
    if (std::strchr("FfNn", c)) return "False";
    return "None";
}

// A memo field: its text from the memo file; no memo (a blank block
// number), or no memo file at all, is None to dbfread and '' to python3-dbf.
std::string shown_memo(int block, const std::vector<std::string>& memos, bool memo_file, Peer peer) {
    if (block > 0 && memo_file) return shown_text(memos[static_cast<std::size_t>(block - 1)]);
    return peer == DBFREAD ? "None" : "''";
}

std::string header_line(int records, int header_length, int record_length, int version = 0x83) {
    uint8_t month, day, year;
    get_today(&month, &day, &year);
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", 1900 + year, month, day);
    return "header|" + std::to_string(version) + "|" + std::to_string(year) + "|" + std::to_string(month) + "|" + std::to_string(day) + "|" +
           std::to_string(records) + "|" + std::to_string(header_length) + "|" + std::to_string(record_length) +
           "|" + date;
}

// ---- a table of every field type ------------------------------------------

const std::vector<std::string> ITEM_FIELDS = {"field|NAME|C|10|0", "field|QTY|N|5|0", "field|AMT|N|8|2",
                                              "field|WHEN|D|8|0",  "field|OK|L|1|0",  "field|NOTE|M|10|0"};
constexpr int ITEM_HEADER = 32 * 6 + 34;
constexpr int ITEM_RECORD = 1 + 10 + 5 + 8 + 8 + 1 + 10;

const std::vector<std::string> ITEM_MEMOS = {"first note", "second note", "line one\r\nline two", "fourth",
                                             "fifth", "sixth", "seventh"};

struct Item {
    std::string name;    // C 10
    std::string qty;     // N 5, digits only or empty
    std::string amount;  // N 8.2, fixed point or empty
    std::string when;    // D, YYYYMMDD or empty
    char ok;             // L
    int memo;            // block of the memo file, 0 for none
    bool deleted;

    std::string bytes() const {
        return padded(name, 10) + right(qty, 5) + right(amount, 8) + padded(when, 8) + ok + memo_field(memo);
    }
    std::string shown(Peer peer, bool memo_file) const {
        return std::string(deleted ? "deleted" : "live") + "|" + shown_text(name) + "|" +
               shown_number(qty, 0, peer) + "|" + shown_number(amount, 2, peer) + "|" + shown_date(when) + "|" +
               shown_logical(ok) + "|" + shown_memo(memo, ITEM_MEMOS, memo_file, peer);
    }
};

const Item ITEM_POOL[] = {
    {"apple", "1", "1.25", "20240110", 'T', 1, false},
    {"pear", "-2", "-2.50", "20241231", 'F', 0, false},
    {"plum", "", "", "", '?', 2, false},
    {"fig", "300", "1000.00", "19991231", 'Y', 3, false},
    {"lime", "0", "0.00", "20000229", 'n', 0, false},
    {"kiwi", "-9999", "-0.05", "", 'f', 4, false},
    {"date", "42", "12.50", "19000101", 't', 5, false},
    {"quince", "7", "99999.99", "20240315", 'N', 6, false},
    {"rewritten", "5", "5.55", "20260101", ' ', 7, false},
};

// One change to the table: add at recno (inserting in front of it, or
// appending behind the last record) the pool row, delete or recall recno,
// write the pool row over recno, or close and reopen the table.
struct Op {
    char kind;  // a, d, r, w, o
    int recno;
    int row;
};

void apply(std::vector<Item>& model, const Op& op) {
    std::size_t at = static_cast<std::size_t>(op.recno - 1);
    switch (op.kind) {
    case 'a': model.insert(model.begin() + static_cast<long>(at), ITEM_POOL[op.row]); break;
    case 'd': model[at].deleted = true; break;
    case 'r': model[at].deleted = false; break;
    case 'w': model[at] = ITEM_POOL[op.row]; break;
    default: break;
    }
}

// The changes through the engine's own calls; the type letters in lower
// case and the fixed lengths left 0, which the engine puts right.
void through_calls(const std::string& path, const std::vector<Op>& ops) {
    FieldDescriptor fields[6] = {};
    const char* names[] = {"NAME", "QTY", "AMT", "WHEN", "OK", "NOTE"};
    const char types[] = {'C', 'n', 'N', 'D', 'L', 'm'};
    const uint8_t lengths[] = {10, 5, 8, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        std::strcpy(fields[i].name, names[i]);
        fields[i].type = types[i];
        fields[i].length = lengths[i];
    }
    fields[2].decimals = 2;
    ASSERT_EQ(dbf_create(path.c_str(), 6, fields), DBC_OK);
    DbfHandle* h = nullptr;
    ASSERT_EQ(dbf_open(path.c_str(), &h), DBC_OK);
    for (const Op& op : ops) {
        std::string data = op.kind == 'a' || op.kind == 'w' ? ITEM_POOL[op.row].bytes() : "";
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
        int16_t status = DBC_OK;
        switch (op.kind) {
        case 'a': status = dbf_add(h, op.recno, bytes); break;
        case 'd': status = dbf_delete(h, op.recno); break;
        case 'r': status = dbf_recall(h, op.recno); break;
        case 'w': status = dbf_write(h, op.recno, bytes); break;
        default:
            ASSERT_EQ(dbf_close(h), DBC_OK);
            status = dbf_open(path.c_str(), &h);
        }
        ASSERT_EQ(status, DBC_OK) << op.kind << " " << op.recno;
    }
    ASSERT_EQ(dbf_close(h), DBC_OK);
}

// The same changes as a script of vantrel-db run.
void through_script(const TempDir& dir, const std::string& name, const std::vector<Op>& ops) {
    std::string script = "dbf_create " + name + " NAME,C,10 QTY,N,5 AMT,N,8,2 WHEN,D,8 OK,L,1 NOTE,M,10\n";
    script += "dbf_open " + name + "\n";
    for (const Op& op : ops) {
        std::string n = std::to_string(op.recno);
        switch (op.kind) {
        case 'a': script += "dbf_add T0 " + n + " \"" + ITEM_POOL[op.row].bytes() + "\"\n"; break;
        case 'd': script += "dbf_delete T0 " + n + "\n"; break;
        case 'r': script += "dbf_recall T0 " + n + "\n"; break;
        case 'w': script += "dbf_write T0 " + n + " \"" + ITEM_POOL[op.row].bytes() + "\"\n"; break;
        default: script += "dbf_close T0\ndbf_open " + name + "\n";
        }
    }
    script += "dbf_close T0\n";
    RunResult r = run_program(VANTREL_DB_BIN, dir.path, {"run"}, script);
    ASSERT_EQ(r.status, 0) << r.err;
    // Every call answers status 0 and leaves _dbcerr at 0.
    for (const std::string& line : lines_of(r.out)) EXPECT_NE(line.find(" 0 0"), std::string::npos) << line;
}

// Live records, then deleted ones, each in record order: the readers' order.
std::vector<std::string> shown_rows(const std::vector<Item>& model, Peer peer, bool memo_file) {
    std::vector<std::string> rows;
    for (bool deleted : {false, true})
        for (const Item& item : model)
            if (item.deleted == deleted) rows.push_back(item.shown(peer, memo_file));
    return rows;
}

TEST(InteropTable, BothReadersSeeWhatTheEngineWrote) {
    VTEST_REQUIRE_PEERS();
    struct Case {
        const char* what;
        bool script;
        std::vector<Op> ops;
    } cases[] = {
        // Seven appends; then an insertion at record 3, three deletions, a
        // recall and a rewrite in one opening.
        {"engine calls",
         false,
         {{'a', 1, 0}, {'a', 2, 1}, {'a', 3, 2}, {'a', 4, 3}, {'a', 5, 4}, {'a', 6, 5}, {'a', 7, 6},
          {'o', 0, 0}, {'a', 3, 7}, {'d', 2, 0}, {'d', 5, 0}, {'d', 8, 0}, {'r', 8, 0}, {'w', 6, 8}}},
        // Insertions at the front and in the middle, an append behind them
        // in the same batch, a rewrite of a deleted record, deletions of the
        // first and the last record.
        {"vantrel-db run",
         true,
         {{'a', 1, 0}, {'a', 2, 1}, {'a', 3, 2}, {'a', 4, 3}, {'a', 5, 4}, {'o', 0, 0}, {'a', 1, 5}, {'a', 4, 6},
          {'a', 8, 7}, {'d', 5, 0}, {'w', 5, 8}, {'o', 0, 0}, {'d', 1, 0}, {'d', 8, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<Item> model;
        for (const Op& op : c.ops) apply(model, op);
        if (c.script) through_script(dir, "ITEMS.DBF", c.ops);
        else through_calls(dir.at("ITEMS.DBF"), c.ops);
        write_file(dir.at("ITEMS.DBT"), dbt_image(ITEM_MEMOS));

        // The engine reads back the model, byte for byte.
        DbfHandle* h = nullptr;
        ASSERT_EQ(dbf_open(dir.at("ITEMS.DBF").c_str(), &h), DBC_OK);
        for (std::size_t i = 0; i < model.size(); ++i) {
            uint8_t data[ITEM_RECORD] = {};
            uint8_t deleted = 0;
            ASSERT_EQ(dbf_read(h, static_cast<int32_t>(i + 1), data, &deleted), DBC_OK);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data), ITEM_RECORD - 1), model[i].bytes());
            EXPECT_EQ(deleted != 0, model[i].deleted) << i + 1;
        }
        dbf_close(h);
        std::string file = read_file(dir.at("ITEMS.DBF"));
        ASSERT_EQ(file.size(), ITEM_HEADER + model.size() * ITEM_RECORD + 1);
        EXPECT_EQ(file.back(), '\x1a');

        for (bool memo_file : {true, false}) {
            if (!memo_file) std::remove(dir.at("ITEMS.DBT").c_str());
            std::vector<std::string> seen[2];
            for (Peer peer : PEERS) {
                SCOPED_TRACE(std::string(peer_name(peer)) + (memo_file ? " with" : " without") + " memo file");
                std::vector<std::string> expect = {
                    header_line(static_cast<int>(model.size()), ITEM_HEADER, ITEM_RECORD)};
                expect.insert(expect.end(), ITEM_FIELDS.begin(), ITEM_FIELDS.end());
                std::vector<std::string> rows = shown_rows(model, peer, memo_file);
                expect.insert(expect.end(), rows.begin(), rows.end());
                seen[peer] = peer_lines(dir.path, "ITEMS.DBF", peer, memo_file);
                EXPECT_EQ(seen[peer], expect);
            }
            // Apart from the memos they stand in for, the readers agree.
            if (memo_file) continue;
            for (std::string& line : seen[DBF])
                if (line.size() > 3 && line.compare(line.size() - 3, 3, "|''") == 0)
                    line.replace(line.size() - 2, 2, "None");
            EXPECT_EQ(seen[DBF], seen[DBFREAD]);
        }
        // Without the memo file, and not told to do without it, both refuse.
        EXPECT_EQ(peer_lines(dir.path, "ITEMS.DBF", DBFREAD, true).at(0).rfind("refused|MissingMemoFile|", 0), 0u);
        EXPECT_EQ(peer_lines(dir.path, "ITEMS.DBF", DBF, true).at(0),
                  "refused|BadDataError|Table structure corrupt:  memo fields exist without memo file");
    }
}

// ---- menu tables ----------------------------------------------------------

// A menu record with the ID and TITLE that the driver uses and one field of
// each other type behind them.
struct MenuRow {
    std::string id;       // C 9
    std::string title;    // C 20
    std::string level;    // N 2, digits or empty
    std::string changed;  // D, YYYYMMDD or empty
    char active;          // L: T, F or ? (none)
    std::string note;     // M
    bool deleted;

    std::string shown(Peer peer) const {
        return std::string(deleted ? "deleted" : "live") + "|" + shown_text(id) + "|" + shown_text(title) + "|" +
               shown_number(level, 0, peer) + "|" + shown_date(changed) + "|" + shown_logical(active) + "|" +
               shown_text(note);
    }
};

const std::vector<std::string> MENU_FIELDS = {"field|ID|C|9|0",      "field|TITLE|C|20|0", "field|LEVEL|N|2|0",
                                              "field|CHANGED|D|8|0", "field|ACTIVE|L|1|0", "field|NOTE|M|10|0"};
constexpr int MENU_RECORD = 1 + 9 + 20 + 2 + 8 + 1 + 10;

// The ten records of a submenu; the last leaves its number, date and
// logical empty.
std::vector<MenuRow> menu_rows(const std::string& name, bool deleted = false) {
    std::vector<MenuRow> rows;
    for (const MenuRecord& r : submenu(name, deleted)) {
        int i = r.id[trimmed(r.id).size() - 1] - '0';
        char date[16];
        std::snprintf(date, sizeof date, "202405%02d", i + 1);
        bool blank = i == 9;
        rows.push_back({trimmed(r.id), trimmed(r.title), blank ? "" : std::to_string(i), blank ? "" : date,
                        blank ? '?' : "TF"[i % 2], "note of " + trimmed(r.id), deleted});
    }
    return rows;
}

std::vector<MenuRow> menu_of(const std::vector<std::vector<MenuRow>>& parts) {
    std::vector<MenuRow> rows;
    for (const auto& part : parts) rows.insert(rows.end(), part.begin(), part.end());
    return rows;
}

std::vector<MenuRow> live_rows(const std::vector<MenuRow>& rows) {
    std::vector<MenuRow> live;
    for (const MenuRow& r : rows)
        if (!r.deleted) live.push_back(r);
    return live;
}

// Both readers see exactly these rows (memo texts included) in MENU.DBF.
void expect_menu_read(const TempDir& dir, const std::vector<MenuRow>& rows, int header_length) {
    for (Peer peer : PEERS) {
        SCOPED_TRACE(peer_name(peer));
        std::vector<std::string> expect = {
            header_line(static_cast<int>(rows.size()), header_length, MENU_RECORD)};
        expect.insert(expect.end(), MENU_FIELDS.begin(), MENU_FIELDS.end());
        for (bool deleted : {false, true})
            for (const MenuRow& r : rows)
                if (r.deleted == deleted) expect.push_back(r.shown(peer));
        EXPECT_EQ(peer_lines(dir.path, "MENU.DBF", peer), expect);
    }
}

// The engine's own reader sees the rows' IDs, titles and marks.
void expect_menu_engine(const std::string& path, const std::vector<MenuRow>& rows) {
    std::vector<MenuRecord> table = read_menu_table(path);
    ASSERT_EQ(table.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(table[i].id, padded(rows[i].id, 9));
        EXPECT_EQ(table[i].title, padded(rows[i].title, 20));
        EXPECT_EQ(table[i].deleted, rows[i].deleted) << i + 1;
    }
}

// The rebuilt index holds every record's ID once, in key order, and the
// checker finds the pair sound.
void expect_index_fits(const TempDir& dir, const std::vector<MenuRow>& rows) {
    std::vector<std::pair<std::string, uint32_t>> keys;
    for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(padded(rows[i].id, 9), i + 1);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(walk_index(dir.at("MENU.NDX")), keys);
    RunResult check = run_program(VANTREL_DB_BIN, dir.path, {"check", "MENU.DBF", "MENU.NDX"}, "");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("MENU.DBF and MENU.NDX are sound: " + std::to_string(rows.size()) + " keys in "),
              std::string::npos)
        << check.out;
}

// A menu table written by the engine, with its index, read by both
// readers, by the engine and by the checker.
void expect_menu_pair(const TempDir& dir, const std::vector<MenuRow>& rows) {
    expect_menu_read(dir, rows, 32 * 6 + 34);
    expect_menu_engine(dir.at("MENU.DBF"), rows);
    expect_index_fits(dir, rows);
}

TEST(InteropTable, PackedMenuWithEveryFieldTypeReadsTheSame) {
    VTEST_REQUIRE_PEERS();
    TempDir dir;
    std::vector<MenuRow> rows = menu_of({menu_rows("MAIN"), menu_rows("TOOLS", true), menu_rows("GAMES")});
    rows[25].deleted = true;  // one more record of its own

    // The table through the engine, memo i+1 for record i+1; no index.
    const char* layout[][3] = {{"ID", "C", "9"},     {"TITLE", "C", "20"}, {"LEVEL", "N", "2"},
                             {"CHANGED", "D", "8"}, {"ACTIVE", "L", "1"}, {"NOTE", "M", "10"}};
    FieldDescriptor fields[6] = {};
    for (int i = 0; i < 6; ++i) {
        std::strcpy(fields[i].name, layout[i][0]);
        fields[i].type = layout[i][1][0];
        fields[i].length = static_cast<uint8_t>(std::atoi(layout[i][2]));
    }
    ASSERT_EQ(dbf_create(dir.at("MENU.DBF").c_str(), 6, fields), DBC_OK);
    DbfHandle* h = nullptr;
    ASSERT_EQ(dbf_open(dir.at("MENU.DBF").c_str(), &h), DBC_OK);
    std::vector<std::string> memos;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const MenuRow& r = rows[i];
        memos.push_back(r.note);
        std::string data = padded(r.id, 9) + padded(r.title, 20) + right(r.level, 2) + padded(r.changed, 8) +
                           r.active + memo_field(static_cast<int>(i + 1));
        ASSERT_EQ(dbf_add(h, static_cast<int32_t>(i + 1), reinterpret_cast<const uint8_t*>(data.data())), DBC_OK);
        if (r.deleted) {
            ASSERT_EQ(dbf_delete(h, static_cast<int32_t>(i + 1)), DBC_OK);
        }
    }
    ASSERT_EQ(dbf_close(h), DBC_OK);
    write_file(dir.at("MENU.DBT"), dbt_image(memos));
    expect_menu_read(dir, rows, 32 * 6 + 34);

    RunResult r = run_vantrel(dir.path, {"-r"});
    EXPECT_EQ(r.out, pack_done("MENU.DBF", "MENU.OLD", 19));
    EXPECT_EQ(r.status, 0);
    // The packed table keeps each record's memo block number, so its memos
    // still read from the same memo file.
    std::vector<MenuRow> live = live_rows(rows);
    expect_menu_pair(dir, live);
}

TEST(InteropTable, MenuWrittenByPythonDbfIsPackedListedDeletedAndChecked) {
    VTEST_REQUIRE_PEERS();
    TempDir dir;
    std::vector<MenuRow> rows =
        menu_of({menu_rows("MAIN"), menu_rows("TOOLS", true), menu_rows("GAMES"), menu_rows("NET")});
    std::string input;
    for (const MenuRow& m : rows)
        input += m.id + "|" + m.title + "|" + m.level + "|" + m.changed + "|" +
                 (m.active == '?' ? "" : std::string(1, m.active)) + "|" + m.note + "|" + (m.deleted ? "1" : "0") +
                 "\n";
    RunResult w = run_peer(dir.path, "write_menu.py", {"MENU.DBF"}, input);
    ASSERT_EQ(w.status, 0) << w.err;

    // python3-dbf's own habits: one terminator byte (header length 32 per
    // field + 33), the end-of-file byte, and its memo file.
    const int dbf_header = 32 * 6 + 33;
    std::string written = read_file(dir.at("MENU.DBF"));
    ASSERT_EQ(written.size(), dbf_header + rows.size() * MENU_RECORD + 1);
    EXPECT_EQ(static_cast<uint8_t>(written[8]) | static_cast<uint8_t>(written[9]) << 8, dbf_header);
    EXPECT_EQ(written[dbf_header - 1], '\r');
    EXPECT_EQ(written.back(), '\x1a');
    EXPECT_EQ(static_cast<uint8_t>(written[0]), 0x83);
    EXPECT_TRUE(file_present(dir.at("MENU.DBT")));
    // It keeps each field's offset in the record in descriptor bytes 12-15,
    // which the engine leaves zero and never reads.
    EXPECT_EQ(written[32 + 12], 1);
    EXPECT_EQ(written[64 + 12], 10);
    // Numbers right-justified, dates as YYYYMMDD, an empty date as spaces,
    // an unknown logical as '?', memo block numbers right-justified, one
    // block a memo.
    for (int recno : {1, 10}) {
        const MenuRow& m = rows[static_cast<std::size_t>(recno - 1)];
        EXPECT_EQ(written.substr(static_cast<std::size_t>(dbf_header + (recno - 1) * MENU_RECORD), MENU_RECORD),
                  " " + padded(m.id, 9) + padded(m.title, 20) + right(m.level, 2) + padded(m.changed, 8) +
                      m.active + memo_field(recno));
    }
    expect_menu_read(dir, rows, dbf_header);
    expect_menu_engine(dir.at("MENU.DBF"), rows);

    // No index: the pack builds one.
    RunResult r = run_vantrel(dir.path, {"-r"});
    EXPECT_EQ(r.out, pack_done("MENU.DBF", "MENU.OLD", 30));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.at("MENU.OLD")), written);
    std::vector<MenuRow> live = live_rows(rows);
    expect_menu_pair(dir, live);

    r = run_vantrel(dir.path, {"-l"});
    EXPECT_EQ(r.out, listing_of({"GAMES", "MAIN", "NET"}));
    EXPECT_EQ(r.status, 0);
    r = run_vantrel(dir.path, {"-d", "NET"}, "Y\n");
    EXPECT_EQ(r.out, delete_done("NET"));
    EXPECT_EQ(r.status, 0);
    for (MenuRow& m : live) m.deleted = m.id.rfind("NET", 0) == 0;
    r = run_vantrel(dir.path, {"-l"});
    EXPECT_EQ(r.out, listing_of({"GAMES", "MAIN", "NET"}, "NET"));
    expect_menu_pair(dir, live);
}

TEST(InteropTable, MenuChangedByPythonDbfIsListedAndPacked) {
    VTEST_REQUIRE_PEERS();
    TempDir dir;
    make_menu(dir.path, "MENU", concat({submenu("MAIN"), submenu("TOOLS")}));
    // python3-dbf appends a submenu and deletes one in the engine's table,
    // whose header keeps its two terminator bytes.
    std::string input = "delete|TOOLS3\n";
    std::vector<MenuRecord> games = submenu("GAMES");
    for (const MenuRecord& m : games) input += trimmed(m.id) + "|" + trimmed(m.title) + "\n";
    input += "delete|TOOLS0\n";
    for (int i = 1; i < 10; ++i)
        if (i != 3) input += "delete|TOOLS" + std::to_string(i) + "\n";
    RunResult w = run_peer(dir.path, "write_menu.py", {"MENU.DBF", "change"}, input);
    ASSERT_EQ(w.status, 0) << w.err;
    std::string changed = read_file(dir.at("MENU.DBF"));
    EXPECT_EQ(static_cast<uint8_t>(changed[8]), 32 * 2 + 34);
    ASSERT_EQ(changed.size(), 32u * 2 + 34 + 30 * 30 + 1);
    EXPECT_EQ(changed.back(), '\x1a');

    std::vector<MenuRecord> expected = concat({submenu("MAIN"), submenu("TOOLS", true), games});
    std::vector<MenuRecord> table = read_menu_table(dir.at("MENU.DBF"));
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].id, expected[i].id);
        EXPECT_EQ(table[i].title, expected[i].title);
        EXPECT_EQ(table[i].deleted, expected[i].deleted) << i + 1;
    }
    // The old index knows nothing of the new submenu, but sees the marks;
    // the listing says that it lacks the new records.
    RunResult r = run_vantrel(dir.path, {"-l"});
    EXPECT_EQ(r.out, "\r\nSubmenus are:\r\n\tMAIN\r\n\tTOOLS\t(* Deleted *)\r\nMENU.NDX holds 20 keys for the 30 "
                     "records of MENU.DBF:\r\nthe index does not fit the table: run vantrel -r\r\n");
    EXPECT_EQ(r.status, 9);
    r = run_vantrel(dir.path, {"-r"});
    EXPECT_EQ(r.out, pack_done("MENU.DBF", "MENU.OLD", 20));
    EXPECT_EQ(r.status, 0);
    r = run_vantrel(dir.path, {"-l"});
    EXPECT_EQ(r.out, listing_of({"GAMES", "MAIN"}));
    std::vector<MenuRow> rows;
    for (const MenuRecord& m : concat({submenu("MAIN"), games}))
        rows.push_back({trimmed(m.id), trimmed(m.title), "", "", ' ', "", false});
    for (Peer peer : PEERS) {
        SCOPED_TRACE(peer_name(peer));
        std::vector<std::string> expect = {header_line(20, 32 * 2 + 34, 30, 0x03), "field|ID|C|9|0", "field|TITLE|C|20|0"};
        for (const MenuRow& m : rows) expect.push_back("live|" + shown_text(m.id) + "|" + shown_text(m.title));
        EXPECT_EQ(peer_lines(dir.path, "MENU.DBF", peer), expect);
    }
    expect_index_fits(dir, rows);
}

// ---- where the readers part ways ----------------------------------------

// Small tables of one field, some with a byte changed or the end-of-file
// byte cut off: what each reader makes of bytes that the engine carries
// without looking at them, and of the header's record count.
TEST(InteropTable, WhereTheReadersDiffer) {
    VTEST_REQUIRE_PEERS();
    uint8_t month, day, year;
    get_today(&month, &day, &year);
    const std::string this_year = std::to_string(1900 + year);
    const std::string BAD_MARK = "refused|DbfError|record data not correct -- first character should be a ' ' or a '*'.";
    struct Case {
        const char* what;
        const char* field;                         // NAME,TYPE,LENGTH[,DECIMALS]
        std::vector<std::string> records;          // the records' data
        std::vector<std::pair<int, char>> patches; // file bytes changed afterwards
        int cut;                                   // bytes cut off the file's end
        std::string dbfread;  // what each reader shows of the records, one
        std::string dbf;      // after the other, or of the header's year
        std::string engine;   // the engine's marks of the records it reads,
                              // or "refused"
    } cases[] = {
        {"mark byte neither space nor star", "A,C,2", {"ab"}, {{66, 'X'}}, 0, "", BAD_MARK, "x"},
        {"end-of-file byte as a mark inside the count", "A,C,2", {"ab", "cd", "ef"}, {{69, '\x1a'}}, 0,
         "live|'ab'", BAD_MARK, " x"},
        {"record count below the records present", "A,C,2", {"ab", "cd", "ef"}, {{4, 2}}, 0,
         "live|'ab'live|'cd'live|'ef'", "live|'ab'live|'cd'", "  "},
        {"record count above the records present", "A,C,2", {"ab", "cd", "ef"}, {{4, 5}}, 0,
         "live|'ab'live|'cd'live|'ef'",
         "refused|BadDataError|record data is not the correct length (should be 3, not 1)", "   x"},
        {"no end-of-file byte", "A,C,2", {"ab", "cd"}, {}, 1, "live|'ab'live|'cd'", "live|'ab'live|'cd'", "  "},
        // One terminator byte, no record and no end-of-file byte: 65 bytes,
        // one fewer than the smallest table the engine accepts.
        {"smallest table of one terminator byte", "A,C,2", {}, {{8, 65}}, 2, "", "", "refused"},
        {"field name and trailing spaces", "Name,C,4", {"ab"}, {}, 0, "field|Name|C|4|0live|'ab'",
         "field|name|C|4|0live|'ab  '", " "},
        {"whole number in a field with decimals", "A,N,8,2", {"      12"}, {}, 0, "live|12", "live|12.0", " "},
        {"decimal point in a field without decimals", "A,N,5", {"  3.0"}, {}, 0, "live|3.0",
         "refused|ValueError|invalid literal for int() with base 10: b'3.0'", " "},
        {"stars for a number too wide", "A,N,5", {"*****"}, {}, 0, "live|None", "live|None", " "},
        {"date of zeros", "A,D,8", {"00000000"}, {}, 0, "live|None", "refused|ValueError|year 0 is out of range",
         " "},
        {"logical neither true, false nor unknown", "A,L,1", {"x"}, {}, 0,
         "refused|ValueError|Illegal value for logical field: b'x'", "live|None", " "},
        {"logical blank", "A,L,1", {" "}, {}, 0, "live|None", "live|None", " "},
        // python3-dbf stamps today's date into the header it holds as soon
        // as it opens a table, and shows that, whatever the file says.
        {"two-digit year byte", "A,C,2", {"ab"}, {{1, 24}}, 0, "header|2024", "header|" + this_year, " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string script = std::string("dbf_create T.DBF ") + c.field + "\ndbf_open T.DBF\n";
        for (std::size_t i = 0; i < c.records.size(); ++i)
            script += "dbf_add T0 " + std::to_string(i + 1) + " \"" + c.records[i] + "\"\n";
        RunResult made = run_program(VANTREL_DB_BIN, dir.path, {"run"}, script + "dbf_close T0\n");
        ASSERT_EQ(made.status, 0) << made.err;
        std::string file = read_file(dir.at("T.DBF"));
        for (const auto& patch : c.patches) file[static_cast<std::size_t>(patch.first)] = patch.second;
        file.resize(file.size() - static_cast<std::size_t>(c.cut));
        write_file(dir.at("T.DBF"), file);

        // The engine goes by the record count and refuses a mark that is
        // neither a space nor "*", as python3-dbf does.
        DbfHandle* h = nullptr;
        std::string marks = dbf_open(dir.at("T.DBF").c_str(), &h) == DBC_OK ? "" : "refused";
        uint8_t record[16] = {}, deleted = 0;
        for (int32_t recno = 1; h != nullptr; ++recno) {
            int16_t status = dbf_read(h, recno, record, &deleted);
            if (status == DBC_RANGE) break;
            marks += status != DBC_OK ? 'x' : deleted ? '*' : ' ';
            if (status != DBC_OK) break;
        }
        EXPECT_EQ(marks, c.engine);
        if (h) dbf_close(h);
        if (c.patches.size() == 1 && c.patches[0].first == 1) {
            RunResult dump = run_program(VANTREL_DB_BIN, dir.path, {"dump-table", "T.DBF"}, "");
            EXPECT_NE(dump.out.find("last update    2024-"), std::string::npos) << dump.out;
            EXPECT_NE(dump.out.find("the writer stored the year's last two digits"), std::string::npos) << dump.out;
        }

        for (Peer peer : PEERS) {
            SCOPED_TRACE(peer_name(peer));
            std::string seen;
            // The header's year, or the records, with the fields before
            // them when the case is about fields.
            bool fields = c.dbfread.rfind("field|", 0) == 0;
            for (const std::string& line : peer_lines(dir.path, "T.DBF", peer, true, true)) {
                if (c.dbfread.rfind("header|", 0) == 0) {
                    if (line.rfind("header|", 0) == 0) seen = "header|" + line.substr(line.rfind('|') + 1, 4);
                } else if ((fields || line.rfind("field|", 0) != 0) && line.rfind("header|", 0) != 0) {
                    seen += line;
                }
            }
            EXPECT_EQ(seen, peer == DBFREAD ? c.dbfread : c.dbf);
        }
    }
}

}  // namespace
