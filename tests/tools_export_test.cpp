// vantrel-db's exports and its picture of an index: dump-table's CSV and
// JSON Lines without padding and recoded to UTF-8 from the table's code
// page, read back by Python's own csv and json modules and its codecs, and
// dump-index --dot on the example's index and on a damaged one, handed to
// Graphviz when it is installed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/dbc.h"
#include "table/dbf.h"
#include "table/dbf_format.h"
#include "tests/support/cli.h"
#include "tests/support/menu.h"
#include "tests/support/messages.h"
#include "tests/support/ndx_image.h"
#ifndef _WIN32
#include "tests/support/peers.h"
#endif

using namespace vtest;
using namespace vantrel;

namespace {

RunResult db(const TempDir& dir, const std::vector<std::string>& args) {
    return run_program(VANTREL_DB_BIN, dir.path, args, "");
}


// A table of the fields, one record per entry of whole record data; an
// entry beginning with '*' is marked deleted. Its language-driver byte is
// set to driver afterwards.
void make_table(const std::string& path, const std::vector<FieldDescriptor>& fields,
                const std::vector<std::string>& records, uint8_t driver) {
    ASSERT_EQ(dbf_create(path.c_str(), static_cast<uint8_t>(fields.size()), fields.data()), DBC_OK);
    DbfHandle* t = nullptr;
    ASSERT_EQ(dbf_open(path.c_str(), &t), DBC_OK);
    int32_t n = 0;
    for (std::string r : records) {
        bool deleted = !r.empty() && r[0] == '*';
        if (deleted) r.erase(0, 1);
        ASSERT_EQ(dbf_add(t, ++n, reinterpret_cast<const uint8_t*>(r.data())), DBC_OK);
        if (deleted) {
            ASSERT_EQ(dbf_delete(t, n), DBC_OK);
        }
    }
    ASSERT_EQ(dbf_close(t), DBC_OK);
    std::string bytes = read_file(path);
    bytes[DBF_HDR_LANGUAGE] = static_cast<char>(driver);
    write_file(path, bytes);
}

std::string pad(const std::string& text, std::size_t width) {
    std::string padded = text;
    padded.resize(width, ' ');
    return padded;
}

// DOS text: "Café crème¢" in code page 437, and "Müller,"x"" in a record
// marked deleted whose other fields are blank. NOTE keeps leading spaces
// and carries the characters that JSON escapes.
const std::vector<FieldDescriptor> dos_fields = {field("NAME", 'C', 12), field("QTY", 'N', 6, 1),
                                                 field("WHEN", 'D', 8), field("OK", 'L', 1),
                                                 field("NOTE", 'C', 6)};
const std::string dos_name1 = "Caf\x82 cr\x8Ame\x9B";
const std::string dos_name2 = "M\x81ller,\"x\"";
const std::vector<std::string> dos_records = {
    pad(dos_name1, 12) + "  12.5" + "20240131" + "T" + pad("  a\\b", 6),
    "*" + pad(dos_name2, 12) + pad("", 6) + pad("", 8) + " " + pad("\t\x01", 6),
};

void make_dos_table(const TempDir& dir, uint8_t driver) {
    make_table(dir.at("T.DBF"), dos_fields, dos_records, driver);
}

// ---- dump-table -------------------------------------------------------------

TEST(DbExport, CsvAndJsonOfDosText) {
    TempDir dir;
    make_dos_table(dir, 0x01);
    const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
        // Plain CSV: the bytes as stored, padding and code page included.
        {{"--csv"},
         "record,deleted,NAME,QTY,WHEN,OK,NOTE\r\n"
         "1,0," + pad(dos_name1, 12) + ",  12.5,20240131,T,  a\\b \r\n"
         "2,1,\"M\x81ller,\"\"x\"\"  \",      ,        , ,\t\x01    \r\n"},
        {{"--csv", "--trim", "--encoding", "cp437"},
         "record,deleted,NAME,QTY,WHEN,OK,NOTE\r\n"
         "1,0,Café crème¢,12.5,20240131,T,  a\\b\r\n"
         "2,1,\"Müller,\"\"x\"\"\",,,,\t\x01\r\n"},
        // JSON takes the header's code page.
        {{"--json"},
         "{\"record\":1,\"deleted\":false,\"fields\":{\"NAME\":\"Café crème¢ \",\"QTY\":\"  12.5\","
         "\"WHEN\":\"20240131\",\"OK\":\"T\",\"NOTE\":\"  a\\\\b \"}}\n"
         "{\"record\":2,\"deleted\":true,\"fields\":{\"NAME\":\"Müller,\\\"x\\\"  \",\"QTY\":\"      \","
         "\"WHEN\":\"        \",\"OK\":\" \",\"NOTE\":\"\\t\\u0001    \"}}\n"},
        {{"--trim", "--json"},
         "{\"record\":1,\"deleted\":false,\"fields\":{\"NAME\":\"Café crème¢\",\"QTY\":\"12.5\","
         "\"WHEN\":\"20240131\",\"OK\":\"T\",\"NOTE\":\"  a\\\\b\"}}\n"
         "{\"record\":2,\"deleted\":true,\"fields\":{\"NAME\":\"Müller,\\\"x\\\"\",\"QTY\":\"\","
         "\"WHEN\":\"\",\"OK\":\"\",\"NOTE\":\"\\t\\u0001\"}}\n"},
    };
    for (const auto& run : runs) {
        std::vector<std::string> args = {"dump-table"};
        args.insert(args.end(), run.first.begin(), run.first.end());
        args.push_back("T.DBF");
        SCOPED_TRACE(args[1] + " " + args[2]);
        RunResult r = db(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, run.second);
    }
}

// The page --encoding names, in any letter case and by its usual aliases,
// else the page the language-driver byte names (JSON, or "auto"), else
// ISO 8859-1; plain CSV keeps the bytes whatever the header says.
TEST(DbExport, CodePageByNameOrByLanguageDriver) {
    const std::string cp437 = "Café crème¢", cp850 = "Café crèmeø", cp1252 = "Caf‚ crŠme›",
                      latin1 = "Caf\u0082 cr\u008Ame\u009B";
    struct Case {
        uint8_t driver;
        std::vector<std::string> options;
        std::string name;  // record 1's NAME as exported
    };
    const std::vector<Case> cases = {
        {0x01, {"--json"}, cp437},
        {0x1B, {"--json"}, cp437},
        {0x02, {"--json"}, cp850},
        {0x37, {"--json"}, cp850},
        {0x03, {"--json"}, cp1252},
        {0x58, {"--json"}, cp1252},
        {0x00, {"--json"}, latin1},
        {0x26, {"--json"}, latin1},  // code page 866, not known here
        {0x01, {"--json", "--encoding", "CP850"}, cp850},
        {0x03, {"--json", "--encoding=437"}, cp437},
        {0x00, {"--json", "--encoding", "IBM437"}, cp437},
        {0x00, {"--json", "--encoding", "Windows-1252"}, cp1252},
        {0x01, {"--json", "--encoding", "ISO-8859-1"}, latin1},
        {0x01, {"--json", "--encoding", "latin1"}, latin1},
        {0x02, {"--json", "--encoding", "Auto"}, cp850},
        {0x01, {"--csv"}, dos_name1},
        {0x03, {"--csv", "--encoding", "auto"}, cp1252},
        {0x00, {"--csv", "--encoding", "auto"}, latin1},
        {0x00, {"--csv", "--encoding", "850"}, cp850},
    };
    for (const Case& c : cases) {
        TempDir dir;
        make_dos_table(dir, c.driver);
        std::vector<std::string> args = {"dump-table", "--trim"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("T.DBF");
        SCOPED_TRACE(testing::Message() << "driver " << int(c.driver) << " " << c.options.back());
        RunResult r = db(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        const bool json = c.options[0] == "--json";
        const std::string cell = json ? "\"NAME\":\"" + c.name + "\"" : "\r\n1,0," + c.name + ",";
        EXPECT_NE(r.out.find(cell), std::string::npos) << r.out;
    }
}

TEST(DbExport, WrongOptionsSayWhy) {
    TempDir dir;
    make_dos_table(dir, 0x01);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--csv", "--json", "T.DBF"}, "--csv and --json exclude each other"},
        {{"--trim", "T.DBF"}, "--trim needs --csv or --json"},
        {{"--encoding", "437", "T.DBF"}, "--encoding needs --csv or --json"},
        {{"--csv", "T.DBF", "--encoding"}, "--encoding needs a code page"},
        {{"--csv", "--encoding", "utf-8", "T.DBF"}, "unknown code page: utf-8 (cp437, cp850, cp1252, latin-1 or auto)"},
        {{"--json", "--encoding=437", "--encoding", "850", "T.DBF"}, "--encoding given twice"},
        {{"--json", "--trim", "--trim", "T.DBF"}, "--trim given twice"},
        {{"--json", "--encodingx", "T.DBF"}, "unknown option: --encodingx"},
        {{"--json"}, "missing FILE.DBF"},
        {{"--json", "T.DBF", "U.DBF"}, "one word too many: U.DBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        std::vector<std::string> args = {"dump-table"};
        args.insert(args.end(), c.first.begin(), c.first.end());
        RunResult r = db(dir, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "vantrel-db: dump-table: " + c.second + "\nTry 'vantrel-db --help'.\n");
    }
    // The options end at "--"; the file and the options come in any order.
    std::rename(dir.at("T.DBF").c_str(), dir.at("--trim").c_str());
    RunResult r = db(dir, {"dump-table", "--json", "--", "--trim"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::rename(dir.at("--trim").c_str(), dir.at("T.DBF").c_str());
    r = db(dir, {"dump-table", "T.DBF", "--trim", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"QTY\":\"12.5\""), std::string::npos) << r.out;
}

// A damaged table may name two fields alike: each value keeps a key of
// its own.
TEST(DbExport, JsonKeepsTheValuesOfFieldsNamedAlike) {
    TempDir dir;
    make_table(dir.at("T.DBF"), {field("A", 'C', 1), field("A", 'C', 1), field("A~2", 'C', 1)}, {"xyz"}, 0x01);
    RunResult r = db(dir, {"dump-table", "--json", "T.DBF"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"record\":1,\"deleted\":false,\"fields\":{\"A\":\"x\",\"A~2\":\"y\",\"A~2~3\":\"z\"}}\n");
}

#ifndef _WIN32
// Every byte above 0x7F in each page, and the DOS text, exported as CSV and
// JSON and read back by Python: its csv and json modules must read the
// files as UTF-8, and every value must be what Python's own codec makes of
// the table's bytes (Windows' C1 controls for the five bytes that code page
// 1252 leaves unassigned).
const char python_check[] = R"(
import csv, json, sys
table, page = open(sys.argv[1], 'rb').read(), sys.argv[2]
def char(c):
    try:
        return bytes([c]).decode(page)
    except UnicodeDecodeError:
        return chr(c) if page == 'cp1252' else None
def decode(b):
    return ''.join(char(c) for c in b)
count, start, size = int.from_bytes(table[4:8], 'little'), table[8] | table[9] << 8, table[10] | table[11] << 8
lengths, at = [], 32
while table[at] != 0x0D:
    lengths.append((decode(table[at:at + 11].split(b'\0')[0]), table[at + 16]))
    at += 32
rows = []
for n in range(count):
    rec, values, at = table[start + n * size:start + (n + 1) * size], [], 1
    for name, length in lengths:
        values.append(decode(rec[at:at + length]))
        at += length
    rows.append((n + 1, rec[0] != 0x20, values))
with open(sys.argv[3], encoding='utf-8', newline='') as f:
    got = list(csv.reader(f))
assert got[0] == ['record', 'deleted'] + [n for n, _ in lengths], got[0]
assert got[1:] == [[str(n), str(int(d))] + v for n, d, v in rows], got[1:]
with open(sys.argv[4], encoding='utf-8') as f:
    got = [json.loads(line) for line in f]
assert got == [{'record': n, 'deleted': d, 'fields': dict(zip([n for n, _ in lengths], v))}
               for n, d, v in rows], got
print('same')
)";

TEST(DbExport, PythonReadsThemBackAsItsCodecsDecode) {
    VTEST_REQUIRE(file_present(PEER_PYTHON), std::string(PEER_PYTHON) + " is not installed");
    std::string upper;
    for (int b = 0x80; b <= 0xFF; ++b) upper += static_cast<char>(b);
    for (const char* page : {"cp437", "cp850", "cp1252", "latin-1"}) {
        SCOPED_TRACE(page);
        TempDir dir;
        std::vector<FieldDescriptor> fields = dos_fields;
        fields.push_back(field("UPPER", 'C', 128));
        std::vector<std::string> records = dos_records;
        for (std::string& r : records) r += upper;
        make_table(dir.at("T.DBF"), fields, records, 0x00);
        for (const char* format : {"--csv", "--json"}) {
            RunResult r = db(dir, {"dump-table", format, "--encoding", page, "T.DBF"});
            ASSERT_EQ(r.status, 0) << r.err;
            write_file(dir.at(format + 2), r.out);
        }
        RunResult r = run_program(PEER_PYTHON, dir.path,
                                  {"-c", python_check, "T.DBF", page, "csv", "json"},
                                  "");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "same\n");
    }
}

TEST(DbExport, AFailedWriteFailsTheNewOutputs) {
    TempDir dir;
    make_dos_table(dir, 0x01);
    NdxImage img;
    img.leaf({{0, 1, "A"}});
    Bytes image = img.bytes();
    write_file(dir.at("T.NDX"), std::string(image.begin(), image.end()));
    for (const char* words : {"dump-table --json T.DBF", "dump-table --csv --trim --encoding 437 T.DBF",
                              "dump-index --dot T.NDX"}) {
        SCOPED_TRACE(words);
        RunResult r = run_program("/bin/sh", dir.path,
                                  {"-c", std::string("exec '") + VANTREL_DB_BIN + "' " + words + " > /dev/full"}, "");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "vantrel-db: standard output: write error (No space left on device)\n");
    }
}
#endif

// ---- dump-index --dot ---------------------------------------------------------

#ifndef _WIN32
const char dot_program[] = "/usr/bin/dot";

// Hands a graph to Graphviz, which must draw it without a complaint.
void expect_dot_draws(const TempDir& dir, const std::string& graph) {
    write_file(dir.at("graph.dot"), graph);
    RunResult r = run_program(dot_program, dir.path, {"-Tsvg", "graph.dot"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("</svg>"), std::string::npos);
}
#endif

TEST(DbDot, TheExamplesIndex) {
    TempDir dir;
    write_file(dir.at("MENU.NDX"), read_file(std::string(VANTREL_SOURCE_DIR) + "/examples/menu/MENU.NDX"));
    RunResult r = db(dir, {"dump-index", "--dot", "menu.ndx"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("digraph index {\n  labelloc=t;\n  label=\"menu.ndx  key \\\"ID\\\"  character, 9 bytes\";\n", 0),
              0u)
        << r.out;
    for (const char* line :
         {"\n  p3 [label=\"page 3  root  interior  depth 0  items 3\\l1  \\\"MAIN4    \\\"  record 5\\l2  "
          "\\\"OFFICE4  \\\"  record 35\\l3  (rightmost)\\l\"];\n",
          "\n  p3 -> p1 [label=\"1\"];\n  p3 -> p2 [label=\"2\"];\n  p3 -> p4 [label=\"3\"];\n",
          "\\l1  \\\"GAMES0   \\\"  record 21\\l2  \\\"GAMES1   \\\"  record 22\\l",
          "\n  {rank=same; p1; p2; p4;}\n}\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
#ifndef _WIN32
    // Continuous integration installs Graphviz and renders the graph once.
    VTEST_REQUIRE(file_present(dot_program), "Graphviz's dot is not installed");
    expect_dot_draws(dir, r.out);
#endif
}

// A root whose items lead back to itself, to a leaf, and beyond the file:
// each page is drawn once, the loop as an edge back to the root, the page
// that cannot be read as a dashed node; keys holding a quote, a backslash
// and a byte above 0x7E come out escaped; the damage is said on standard
// error and the graph still ends.
TEST(DbDot, ADamagedIndexIsDrawnOncePerPage) {
    TempDir dir;
    NdxImage img;
    img.key_length = 4;
    img.item_size = 12;
    img.keys_per_page = 40;
    img.root = 1;
    img.next = 3;
    img.page_at(1, {{2, 1, "a\"\\\x82"}, {1, 2, "b"}, {9, 0, ""}}, 2);
    img.page_at(2, {{0, 1, "a\"\\\x82"}}, 1);
    Bytes image = img.bytes();
    write_file(dir.at("BAD.NDX"), std::string(image.begin(), image.end()));
    RunResult r = db(dir, {"dump-index", "--dot", "BAD.NDX"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vantrel-db: BAD.NDX: page 1 item 2: page 1 is reached a second time\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("page 1 item 3: lower page 9 is not below the next page 3\n"), std::string::npos) << r.err;
    const std::string key = R"(\"a\\\"\\\\\\x82\")";
    const std::vector<std::string> lines = {
        "digraph index {",
        "  labelloc=t;",
        R"(  label="BAD.NDX  key \"ID\"  character, 4 bytes";)",
        "  node [shape=box, fontname=monospace];",
        R"(  p1 [label="page 1  root  interior  depth 0  items 3\l1  )" + key +
            R"(  record 1\l2  \"b\\x00\\x00\\x00\"  record 2\l3  (rightmost)\l"];)",
        R"(  p1 -> p2 [label="1"];)",
        R"(  p1 -> p1 [label="2"];)",
        R"(  p1 -> p9 [label="3"];)",
        R"(  p2 [label="page 2  leaf  depth 1  items 1\l1  )" + key + R"(  record 1\l"];)",
        R"(  p9 [label="page 9  not read", style=dashed];)",
        "  {rank=same; p2;}",
        "}",
    };
    EXPECT_EQ(lines_of(r.out), lines);
#ifndef _WIN32
    VTEST_REQUIRE(file_present(dot_program), "Graphviz's dot is not installed");
    expect_dot_draws(dir, r.out);
#endif
}

}  // namespace
