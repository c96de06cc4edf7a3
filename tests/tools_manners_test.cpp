// vantrel-db as a tool that scripts call: output that cannot be written,
// the reasons of usage errors, "--", file names in either case, bounded
// script lines, the folder lock of run, the calls run knows, check on
// indexes that other writers made, and dates stored with two digits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/dbc.h"
#include "dos/dos.h"
#include "index/ndx.h"
#include "table/dbf.h"
#include "table/dbf_format.h"
#include "tests/support/cli.h"
#include "tests/support/menu.h"

using namespace vtest;
using namespace vantrel;

namespace {

RunResult db(const TempDir& dir, const std::vector<std::string>& args, const std::string& input = "") {
    return run_program(VANTREL_DB_BIN, dir.path, args, input);
}

// A table of the given fields, one record per entry (the fields' bytes one
// after the other, padded with spaces); entries beginning with '*' are
// marked deleted.
void make_table(const std::string& path, const std::vector<FieldDescriptor>& fields,
                const std::vector<std::string>& records) {
    ASSERT_EQ(dbf_create(path.c_str(), static_cast<uint8_t>(fields.size()), fields.data()), DBC_OK);
    DbfHandle* t = nullptr;
    ASSERT_EQ(dbf_open(path.c_str(), &t), DBC_OK);
    std::size_t length = 0;
    for (const FieldDescriptor& f : fields) length += f.length;
    int32_t n = 0;
    for (std::string r : records) {
        bool deleted = !r.empty() && r[0] == '*';
        if (deleted) r.erase(0, 1);
        r.resize(length, ' ');
        ASSERT_EQ(dbf_add(t, ++n, reinterpret_cast<const uint8_t*>(r.data())), DBC_OK);
        if (deleted) {
            ASSERT_EQ(dbf_delete(t, n), DBC_OK);
        }
    }
    ASSERT_EQ(dbf_close(t), DBC_OK);
}


// An index of key_length character keys under the expression, holding the
// given keys for the given records.
void make_index(const std::string& path, const char* expression, int key_length,
                const std::vector<std::pair<std::string, int32_t>>& keys) {
    ASSERT_EQ(ndx_create(path.c_str(), expression, static_cast<uint8_t>(key_length), 'C'), DBC_OK);
    NdxHandle* x = nullptr;
    ASSERT_EQ(ndx_open(path.c_str(), &x), DBC_OK);
    for (const auto& k : keys) {
        std::string key = k.first;
        key.resize(static_cast<std::size_t>(key_length), ' ');
        ASSERT_EQ(ndx_add(x, reinterpret_cast<const uint8_t*>(key.data()), k.second), DBC_OK);
    }
    ASSERT_EQ(ndx_close(x), DBC_OK);
}

// The sound menu pair of five records "A1" to "A5" under menu.dbf and
// menu.ndx, in lower case.
void make_small_menu(const TempDir& dir) {
    std::vector<std::string> ids;
    std::vector<std::pair<std::string, int32_t>> keys;
    for (int i = 1; i <= 5; ++i) {
        ids.push_back("A" + std::to_string(i));
        keys.push_back({ids.back(), i});
    }
    make_table(dir.at("menu.dbf"), {field("ID", 'C', 9)}, ids);
    make_index(dir.at("menu.ndx"), "ID", 9, keys);
}

const char try_help[] = "Try 'vantrel-db --help'.\n";

// ---- output that cannot be written -------------------------------------------

#ifndef _WIN32
// Runs vantrel-db in dir by the shell, after the shell's words before
// (redirections, limits), with its standard error kept.
RunResult db_by_shell(const TempDir& dir, const std::string& words) {
    return run_program("/bin/bash", dir.path, {"-c", words}, "");
}

std::string quoted_db() { return std::string("'") + VANTREL_DB_BIN + "'"; }

TEST(DbOutput, AFailedWriteFailsEveryCommand) {
    TempDir dir;
    make_small_menu(dir);
    write_file(dir.at("menu.usr"), users_file_bytes({{"ANNE", "SECRET"}}));
    write_file(dir.at("script"), "dbf_open_read MENU.DBF\n");
    const std::vector<std::string> commands = {
        "dump-table MENU.DBF", "dump-table --csv MENU.DBF", "dump-index MENU.NDX", "check MENU.DBF MENU.NDX",
        "repair MENU.DBF",     "run script",                "dump-users menu.usr", "--help",
        "--version",
    };
    for (const std::string& c : commands) {
        SCOPED_TRACE(c);
        RunResult r = db_by_shell(dir, "exec " + quoted_db() + " " + c + " > /dev/full");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "vantrel-db: standard output: write error (No space left on device)\n");
    }
    // Beyond the file-size limit a write fails as on a full disk.
    // (The limit is one KiB, which the message on standard error keeps within.)
    make_table(dir.at("BIG.DBF"), {field("ID", 'C', 9)}, std::vector<std::string>(200, "ABCDEFGHI"));
    RunResult r = db_by_shell(dir, "ulimit -f 1; exec " + quoted_db() + " dump-table BIG.DBF > out");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vantrel-db: standard output: write error (File too large)\n");
}

TEST(DbOutput, AReaderThatGoesAwayEndsItQuietly) {
    TempDir dir;
    std::vector<std::string> ids(20000, "ABCDEFGHI");
    make_table(dir.at("BIG.DBF"), {field("ID", 'C', 9)}, ids);
    RunResult r = db_by_shell(dir, quoted_db() + " dump-table BIG.DBF | head -c 10 > /dev/null; exit ${PIPESTATUS[0]}");
    EXPECT_EQ(r.status, 141);  // as the pipe's signal ends a program
    EXPECT_EQ(r.err, "");
}

// A script that writes beyond the file-size limit sees the write fail, as
// on a full disk, and goes on to its end.
TEST(DbOutput, RunUnderTheFileSizeLimit) {
    TempDir dir;
    std::string script = "dbf_create T.DBF ID,C,200\ndbf_open T.DBF\n";
    for (int i = 1; i <= 20; ++i) script += "dbf_add T0 " + std::to_string(i) + " \"x\"\n";
    script += "dbf_close T0\n";
    write_file(dir.at("script"), script);
    RunResult r = db_by_shell(dir, "ulimit -f 1; exec " + quoted_db() + " run script");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" 4 1206\n"), std::string::npos) << r.out;
}
#endif

// ---- the command line ----------------------------------------------------------

TEST(DbCommandLine, UsageErrorsSayWhatIsWrong) {
    TempDir dir;
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "no command given"},
        {{"frob"}, "unknown command: frob"},
        {{"check", "MENU.DBF"}, "check: missing FILE.NDX"},
        {{"check"}, "check: missing FILE.DBF"},
        {{"check", "A.DBF", "A.NDX", "B"}, "check: one word too many: B"},
        {{"dump-table", "--bogus"}, "dump-table: unknown option: --bogus"},
        {{"dump-table", "--csv", "--csv", "T.DBF"}, "dump-table: --csv given twice"},
        {{"dump-index", "-x", "T.NDX"}, "dump-index: unknown option: -x"},
        {{"run", "a", "b"}, "run: one word too many: b"},
        {{"dump-users"}, "dump-users: missing FILE"},
        {{"--help", "check"}, "--help takes nothing after it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        RunResult r = db(dir, c.first);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "vantrel-db: " + c.second + "\n" + try_help);
    }
}

TEST(DbCommandLine, HelpGivesEveryCommandsExitStatuses) {
    TempDir dir;
    for (const char* word : {"--help", "-h", "/?"}) {
        SCOPED_TRACE(word);
        RunResult r = db(dir, {word});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        for (const char* line :
             {"  dump-table  ", "exit 0 when done, 1 when the table is damaged, 2 when it cannot be read\n",
              "exit 0 when done, 1 when the tree is damaged", "exit 0 when sound, 1 when damage was found",
              "3 when another run holds a folder", "exit 0 when done, 1 when a user cannot sign on"})
            EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
}

// "--" ends the options, so that a file whose name begins with '-' can be
// named; the files are found whatever the case of their names' letters,
// and named in messages as given.
TEST(DbCommandLine, EndOfOptionsAndNamesInEitherCase) {
    TempDir dir;
    make_small_menu(dir);
    std::rename(dir.at("menu.dbf").c_str(), dir.at("-menu.dbf").c_str());
    RunResult r = db(dir, {"dump-table", "--csv", "--", "-MENU.DBF"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("record,deleted,ID\r\n1,0,A1       \r\n", 0), 0u) << r.out;
    std::rename(dir.at("-menu.dbf").c_str(), dir.at("menu.dbf").c_str());

    const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
        {{"check", "MENU.DBF", "MENU.NDX"}, "MENU.DBF and MENU.NDX are sound: 5 keys in 1 page, depth 1, 5 records\n"},
        {{"dump-table", "MENU.DBF"}, "table          MENU.DBF\n"},
        {{"dump-index", "Menu.Ndx"}, "index          Menu.Ndx\n"},
        {{"repair", "MENU.DBF"}, "MENU.DBF is sound: 5 records; nothing to repair\n"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.first[0]);
        r = db(dir, run.first);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind(run.second, 0), 0u) << r.out;
    }
    r = db(dir, {"run"}, "dbf_open MENU.DBF\nndx_open_read MENU.NDX\ndbf_read T0 5\ndbf_close T0\n");
    EXPECT_EQ(r.out, "dbf_open 0 0 T0\nndx_open_read 0 0 X0\ndbf_read 0 0 0 \"A5       \"\ndbf_close 0 0\n");
#ifndef _WIN32
    // Windows itself finds names whatever their case; here no second file came.
    EXPECT_FALSE(file_present(dir.at("MENU.DBF")));
#endif
}

// ---- run -----------------------------------------------------------------------

TEST(DbRunLines, ALineIsBoundedAndQuotedShort) {
    TempDir dir;
    const std::string longest = "#" + std::string(65535, 'x');  // 65536 bytes: taken
    RunResult r = db(dir, {"run"}, longest + "\n" + longest + "y\ndbf_open NONE.DBF\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error 2: line longer than 65536 bytes: #" + std::string(39, 'x') + "... (65536 bytes)\n");

    r = db(dir, {"run"}, std::string(100000, 'z') + "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.size(), std::string("error 1: line longer than 65536 bytes: ").size() + 40 +
                                std::string("... (65536 bytes)\n").size())
        << r.err.substr(0, 200);

    r = db(dir, {"run"}, std::string(1000, '\x01') + "\n");
    EXPECT_EQ(r.status, 2);
    std::string shown;
    for (int i = 0; i < 40; ++i) shown += "\\x01";
    EXPECT_EQ(r.err, "error 1: unknown call: " + shown + "... (1000 bytes)\n");
}

// A run that would change a file takes its folder's lock, as a pack does,
// and one that cannot have it ends with status 3, the call not made; reads
// need no lock.
TEST(DbRunLines, TheFolderLock) {
    TempDir dir;
    make_small_menu(dir);
    const std::string table = read_file(dir.at("menu.dbf"));
    const char* folders[] = {dir.path.c_str()};
    FolderLockFailure failure{};
    int16_t locked = folder_lock(folders, 1, true, &failure);
    VTEST_REQUIRE(locked == DOS_OK, "the scratch folder's file system keeps no locks");
    const std::vector<std::pair<std::string, std::string>> writers = {
        {"dbf_open MENU.DBF\ndbf_delete T0 1\ndbf_close T0\n", "MENU.DBF"},
        {"dbf_create NEW.DBF ID,C,9\n", "NEW.DBF"},
        {"ndx_open MENU.NDX\n", "MENU.NDX"},
        {"ndx_create NEW.NDX \"ID\" 9 C\n", "NEW.NDX"},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.second);
        RunResult r = db(dir, {"run"}, "dbf_open_read MENU.DBF\n" + w.first);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "dbf_open_read 0 0 T0\n");
        EXPECT_EQ(r.err, "error 2: another vantrel run holds the folder of " + w.second +
                             "; try again when it has finished\n");
    }
    EXPECT_EQ(read_file(dir.at("menu.dbf")), table);
    EXPECT_FALSE(file_present(dir.at("NEW.DBF")));
    EXPECT_FALSE(file_present(dir.at("NEW.NDX")));
    folder_unlock();
    RunResult r = db(dir, {"run"}, "dbf_open MENU.DBF\ndbf_delete T0 1\ndbf_close T0\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "dbf_open 0 0 T0\ndbf_delete 0 0\ndbf_close 0 0\n");
}

// The calls of layouts, checks, bulk mode, flushes, index information and
// the key expression, on the small menu and on a table whose header counts
// a record too few.
TEST(DbRunLines, TheCallsBeyondRecordsAndKeys) {
    TempDir dir;
    make_small_menu(dir);
    std::string uncounted = read_file(dir.at("menu.dbf"));
    uncounted[DBF_HDR_COUNT] = 4;
    write_file(dir.at("FOUR.DBF"), uncounted);
    RunResult r = db(dir, {"run"},
                     "dbf_open_read MENU.DBF\n"
                     "dbf_layout T0\n"
                     "dbf_check T0\n"
                     "dbf_bulk T0\n"
                     "dbf_read T0 5\n"
                     "dbf_open_read FOUR.DBF\n"
                     "dbf_check T1\n"
                     "dbf_layout T2\n"
                     "ndx_open_read MENU.NDX\n"
                     "ndx_info X0\n"
                     "ndx_expression X0\n"
                     "ndx_check X0\n"
                     "ndx_bulk X0\n"
                     "ndx_flush X0\n"
                     "ndx_close X0\n"
                     "ndx_info X0\n"
                     "ndx_expression X0\n"
                     "ndx_check X0\n"
                     "ndx_flush X0\n"
                     "dbf_bulk T2\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "dbf_open_read 0 0 T0\n"
              "dbf_layout 0 0 5 66 65 10 117 5\n"
              "dbf_check 0 0 5 66 65 10 117 5 5\n"
              "dbf_bulk 0 0\n"
              "dbf_read 0 0 0 \"A5       \"\n"
              "dbf_open_read 0 0 T1\n"
              "dbf_check 2 1005 4 66 65 10 117 5 5\n"
              "dbf_layout 1 390 0 0 0 0 0 0\n"
              "ndx_open_read 0 390 X0\n"
              "ndx_info 0 390 1 2 9 29 0 17\n"
              "ndx_expression 0 390 2 \"ID\"\n"
              "ndx_check 0 390 0 1 5 1\n"
              "ndx_bulk 0 390\n"
              "ndx_flush 0 390\n"
              "ndx_close 0 390\n"
              "ndx_info 1 1590 0 0 0 0 0 0\n"
              "ndx_expression 1 1590 0 \"\"\n"
              "ndx_check 1 1590 0 0 0 0\n"
              "ndx_flush 1 1590\n"
              "dbf_bulk 1 390\n");
}

// ---- check on other writers' indexes ---------------------------------------------

// An office suite's driver indexes the 9-byte ID with keys of 12 bytes, the
// field padded with spaces, and leaves deleted records out.
TEST(DbCheckOtherWriters, LongerKeysWithoutTheDeletedRecords) {
    TempDir dir;
    std::vector<std::string> ids;
    std::vector<std::pair<std::string, int32_t>> keys;
    for (int i = 1; i <= 50; ++i) {
        std::string id = "MENU" + std::to_string(100 + i);
        bool deleted = i % 5 == 0;
        ids.push_back((deleted ? "*" : "") + id + "    TEXT OF " + id);
        if (!deleted) keys.push_back({id, i});
    }
    make_table(dir.at("O.DBF"), {field("ID", 'C', 9), field("TEXT", 'C', 20)}, ids);
    make_index(dir.at("O.NDX"), "ID", 12, keys);
    RunResult r = db(dir, {"check", "O.DBF", "O.NDX"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "O.DBF and O.NDX are sound: 40 keys in 4 pages, depth 2, 50 records\n"
              "note: 10 deleted records of O.DBF, from record 5, have no key in O.NDX: its writer leaves deleted "
              "records out of the index. The menu system's own index holds every record's key, so vantrel -l "
              "refuses this index and vantrel -r rebuilds it.\n");

    // Damage still shows: a key unlike its field, a live record left out.
    keys[0].first = "MENU100";
    keys.pop_back();
    make_index(dir.at("O.NDX"), "ID", 12, keys);
    r = db(dir, {"check", "O.DBF", "O.NDX"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(": key \"MENU100     \" differs from record 1's ID \"MENU101     \"\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("record 49: has no key\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("O.DBF and O.NDX: 2 problems found\n"), std::string::npos) << r.out;
}

// Keys made of a field that is not the first, of two fields joined, and
// numeric keys of a number and of a date field.
TEST(DbCheckOtherWriters, KeysOfTheFieldsTheExpressionNames) {
    struct Case {
        const char* what;
        const char* expression;
        char type;                                // the index's key type
        std::vector<std::string> keys;            // record 1, 2 and 3's keys, as text or numbers
        const char* expected;                     // a line check prints
    } cases[] = {
        {"second field", "NAME", 'C', {"ANNE", "BOB", "CARL"}, "are sound: 3 keys in 1 page"},
        {"two fields joined", "ID + NAME", 'C', {"A1ANNE", "A2BOB", "A3CARL"}, "are sound: 3 keys in 1 page"},
        {"a name in lower case", "name", 'C', {"ANNE", "BOB", "CARLA"},
         "page 1 item 3: key \"CARLA\" differs from record 3's name \"CARL \""},
        {"numbers", "AMOUNT", 'N', {"1.5", "-2", "300"}, "are sound: 3 keys in 1 page"},
        {"dates", "WHEN", 'D', {"2451545", "2460311", "0"},
         "page 1 item 1: key n:0 differs from record 3's WHEN n:2451180"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        make_table(dir.at("T.DBF"),
                   {field("ID", 'C', 2), field("NAME", 'C', 5), field("AMOUNT", 'N', 6, 1), field("WHEN", 'D', 8)},
                   {"A1ANNE    1.520000101", "A2BOB    -2.020240101", "A3CARL  300.019990101"});
        std::string path = dir.at("T.NDX");
        ASSERT_EQ(ndx_create(path.c_str(), c.expression, 5, c.type), DBC_OK);
        NdxHandle* x = nullptr;
        ASSERT_EQ(ndx_open(path.c_str(), &x), DBC_OK);
        for (int i = 0; i < 3; ++i) {
            uint8_t key[8] = {};
            std::string text = c.keys[static_cast<std::size_t>(i)];
            if (c.type == 'C') {
                text.resize(5, ' ');
                std::memcpy(key, text.data(), 5);
            } else {
                double_put(std::stod(text), key);
            }
            ASSERT_EQ(ndx_add(x, key, i + 1), DBC_OK);
        }
        ASSERT_EQ(ndx_close(x), DBC_OK);
        RunResult r = db(dir, {"check", "T.DBF", "T.NDX"});
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    }
}

// ---- dates ------------------------------------------------------------------------

TEST(DbDates, AYearOfTwoDigits) {
    const std::vector<std::pair<uint8_t, std::string>> cases = {
        {27, "last update    2027-03-04  (stored as 27 3 4: the writer stored the year's last two digits)\n"},
        {0, "last update    2000-03-04  (stored as 0 3 4: the writer stored the year's last two digits)\n"},
        {80, "last update    1980-03-04\n"},
        {127, "last update    2027-03-04\n"},
    };
    TempDir dir;
    make_table(dir.at("T.DBF"), {field("ID", 'C', 1)}, {"a"});
    std::string bytes = read_file(dir.at("T.DBF"));
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.first));
        bytes[DBF_HDR_YEAR] = static_cast<char>(c.first);
        bytes[DBF_HDR_MONTH] = 3;
        bytes[DBF_HDR_DAY] = 4;
        write_file(dir.at("T.DBF"), bytes);
        RunResult r = db(dir, {"dump-table", "T.DBF"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.second), std::string::npos) << r.out;
    }
}

}  // namespace
