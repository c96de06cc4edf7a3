// The byte codec, the file seam's fault injection, and the DOS services.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#include "common/dbc.h"
#include "common/seam.h"
#include "dos/dos.h"
#include "dos/dos_int.h"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// True when the descriptor is open.
bool descriptor_open(int fd) {
#ifdef _WIN32
    return ::_get_osfhandle(fd) != -1;
#else
    return ::fcntl(fd, F_GETFD) != -1;
#endif
}

struct Scratch {
    fs::path dir;
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "vantrel-dos-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
    }
    ~Scratch() {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
#ifdef _WIN32
        // A read-only file cannot be deleted on Windows.
        for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
#endif
        fs::remove_all(dir, ec);
    }
    std::string at(const char* name) const { return (dir / name).string(); }
    void put(const char* name, const std::string& text) const {
        std::ofstream(at(name), std::ios::binary) << text;
    }
    std::string get(const char* name) const {
        std::ifstream in(at(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

}  // namespace

TEST(Bytes, LongGetAndPutAreLittleEndian) {
    uint8_t b[4];
    long_put(0x12345678u, b);
    EXPECT_EQ(b[0], 0x78);
    EXPECT_EQ(b[3], 0x12);
    EXPECT_EQ(long_get(b), 0x12345678u);
    long_put(0xFFFFFFFFu, b);
    EXPECT_EQ(long_get(b), 0xFFFFFFFFu);
}

TEST(Bytes, ShortQuadAndDoubleAreLittleEndian) {
    uint8_t b[8];
    short_put(0xABCD, b);
    EXPECT_EQ(b[0], 0xCD);
    EXPECT_EQ(b[1], 0xAB);
    EXPECT_EQ(short_get(b), 0xABCD);
    quad_put(0x0102030405060708ull, b);
    EXPECT_EQ(b[0], 0x08);
    EXPECT_EQ(b[7], 0x01);
    EXPECT_EQ(quad_get(b), 0x0102030405060708ull);
    // 1.0 is 0x3FF0000000000000: its high byte last.
    double_put(1.0, b);
    const uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    EXPECT_EQ(std::memcmp(b, one, 8), 0);
    EXPECT_EQ(double_get(one), 1.0);
    double_put(-2.5, b);
    EXPECT_EQ(double_get(b), -2.5);
    _dbcerr = 0;
    EXPECT_EQ(dbc_fail(DBC_NOT_TABLE, 204), DBC_NOT_TABLE);
    EXPECT_EQ(_dbcerr, 204);
}

// A positioned call moves the bytes at its offset whatever the file
// position, and counts (and fails) as the seek and the transfer it stands
// for: a failed seek moves nothing and says so apart from a failed transfer.
TEST(Seam, PositionedCallsCountAndFailAsASeekAndATransfer) {
    Scratch s;
    s.put("f", "abcdefgh");
    int fd = seam_open(s.at("f").c_str());
    ASSERT_GE(fd, 0);
    seam_reset();
    char buf[8] = {};
    EXPECT_EQ(seam_read_at(fd, buf, 3, 5), 3);
    EXPECT_EQ(std::string(buf, 3), "fgh");
    EXPECT_EQ(seam_read_at(fd, buf, 4, 6), 2);  // the file ends
    EXPECT_EQ(seam_read_at(fd, buf, 4, 100), 0);
    EXPECT_EQ(seam_write_at(fd, "XY", 2, 1), 2);
    EXPECT_EQ(seam_calls(SEAM_SEEK), 4);
    EXPECT_EQ(seam_calls(SEAM_READ), 3);
    EXPECT_EQ(seam_calls(SEAM_WRITE), 1);

    seam_fail(SEAM_SEEK, 1);
    EXPECT_EQ(seam_write_at(fd, "zz", 2, 0), SEAM_NO_PLACE);
    EXPECT_EQ(seam_calls(SEAM_WRITE), 1);  // no transfer was tried
    seam_fail(SEAM_WRITE, 1, 1);
    EXPECT_EQ(seam_write_at(fd, "QR", 2, 6), 1);
    seam_fail(SEAM_READ, 1, -1);
    EXPECT_EQ(seam_read_at(fd, buf, 2, 0), -1);
    EXPECT_EQ(seam_read_at(fd, buf, 2, -1), SEAM_NO_PLACE);
    EXPECT_EQ(seam_close(fd), 0);
    EXPECT_EQ(s.get("f"), "aXYdefQh");
}

TEST(Seam, FailsTheNthCallOfAKindAndLimitsTransfers) {
    Scratch s;
    s.put("f", "abcdefgh");
    seam_reset();
    seam_fail(SEAM_READ, 2, 3);
    int fd = seam_open(s.at("f").c_str());
    ASSERT_GE(fd, 0);
    char buf[8];
    EXPECT_EQ(seam_read(fd, buf, 2), 2);  // first read is whole
    EXPECT_EQ(seam_read(fd, buf, 6), 3);  // second transfers at most 3
    EXPECT_EQ(seam_read(fd, buf, 6), 3);  // third is whole again: 3 bytes left
    seam_fail(SEAM_SEEK, 1);
    EXPECT_EQ(seam_seek(fd, 0), -1);
    EXPECT_EQ(seam_seek(fd, 0), 0);
    seam_fail(SEAM_WRITE, 1, -1);
    EXPECT_EQ(seam_write(fd, "x", 1), -1);
    EXPECT_EQ(seam_calls(SEAM_READ), 3);
    seam_fail(SEAM_ALLOC, 1, -1, 2);
    EXPECT_EQ(seam_alloc(8), nullptr);
    EXPECT_EQ(seam_alloc(8), nullptr);
    void* p = seam_alloc(8);
    EXPECT_NE(p, nullptr);
    seam_free(p);
    EXPECT_EQ(seam_close(fd), 0);
    seam_reset();
    EXPECT_EQ(seam_calls(SEAM_READ), 0);
}

// A fault aimed at a file counts only the calls on handles opened by that
// base name, spelled exactly; the whole-process fault counts every call.
// Reads alternate between MENU.DBF and NEWMENU.DBF, whose name ends in the
// other's: the marks say which of the four reads fail ('x') or come short
// ('s').
TEST(Seam, AFaultAimedAtAFileCountsOnlyThatFilesCalls) {
    Scratch s;
    s.put("MENU.DBF", "abcdefgh");
    s.put("NEWMENU.DBF", "ABCDEFGH");
    std::string aimed_by_path = s.at("NEWMENU.DBF");
    struct Row {
        const char* what;
        std::function<void()> arm;
        const char* marks;  // MENU.DBF, NEWMENU.DBF, MENU.DBF, NEWMENU.DBF
        int error;          // errno of a failing read
    } rows[] = {
        {"whole process, 2nd read", [] { seam_fail(SEAM_READ, 2); }, ".x..", EIO},
        {"2nd read of NEWMENU.DBF", [] { seam_fail_file(SEAM_READ, "NEWMENU.DBF", 2); }, "...x", EIO},
        {"2nd read of MENU.DBF", [] { seam_fail_file(SEAM_READ, "MENU.DBF", 2); }, "..x.", EIO},
        {"reads of MENU.DBF, twice", [] { seam_fail_file(SEAM_READ, "MENU.DBF", 1, -1, 2); }, "x.x.", EIO},
        {"named with its folder", [&] { seam_fail_file(SEAM_READ, aimed_by_path.c_str(), 1); }, ".x..", EIO},
        {"short read", [] { seam_fail_file(SEAM_READ, "NEWMENU.DBF", 2, 1); }, "...s", 0},
        {"its own error", [] { seam_fail_file(SEAM_READ, "MENU.DBF", 1, -1, 1, ENOSPC); }, "x...", ENOSPC},
        {"another letter case", [] { seam_fail_file(SEAM_READ, "menu.dbf", 1); }, "....", 0},
        {"a file never opened", [] { seam_fail_file(SEAM_READ, "MENU.NDX", 1); }, "....", 0},
        {"no name: whole process", [] { seam_fail_file(SEAM_READ, "", 3); }, "..x.", EIO},
        {"writes, not reads", [] { seam_fail_file(SEAM_WRITE, "MENU.DBF", 1); }, "....", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        seam_reset();
        int fds[2] = {seam_open(s.at("MENU.DBF").c_str()), seam_open(s.at("NEWMENU.DBF").c_str())};
        ASSERT_GE(fds[0], 0);
        ASSERT_GE(fds[1], 0);
        row.arm();
        for (int i = 0; i < 4; ++i) {
            char buf[2];
            errno = 0;
            long got = seam_read(fds[i % 2], buf, 2);
            char mark = row.marks[i];
            EXPECT_EQ(got, mark == 'x' ? -1 : mark == 's' ? 1 : 2) << "read " << i + 1;
            if (mark == 'x') {
                EXPECT_EQ(errno, row.error) << "read " << i + 1;
            }
        }
        EXPECT_EQ(seam_calls(SEAM_READ), 4);
        EXPECT_EQ(seam_close(fds[0]), 0);
        EXPECT_EQ(seam_close(fds[1]), 0);
    }
    seam_reset();
}

// Calls on a handle count for the name it was opened or created by, from
// the moment the fault is armed; the name goes with the handle's close,
// and stays across seam_reset while the handle is open.
TEST(Seam, HandlesKeepTheNameTheyWereOpenedBy) {
    Scratch s;
    s.put("OLD", "old bytes");
    seam_reset();
    // A reused number is the new file's.
    int fd = seam_open(s.at("OLD").c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(seam_close(fd), 0);
    int made = seam_create(s.at("MADE").c_str());
    ASSERT_EQ(made, fd);  // the lowest free number again
    seam_fail_file(SEAM_WRITE, "OLD", 1);
    EXPECT_EQ(seam_write(made, "x", 1), 1);
    seam_fail_file(SEAM_WRITE, "MADE", 2);
    EXPECT_EQ(seam_write(made, "x", 1), 1);  // counted from the arming
    EXPECT_EQ(seam_write(made, "x", 1), -1);
    seam_fail_file(SEAM_SEEK, "MADE", 1);
    EXPECT_EQ(seam_seek(made, 0), -1);
    seam_fail_file(SEAM_SYNC, "MADE", 1);
    EXPECT_EQ(seam_sync(made), -1);
    seam_reset();
    seam_fail_file(SEAM_CLOSE, "MADE", 1);
    EXPECT_EQ(seam_close(made), -1);  // released all the same
    EXPECT_FALSE(descriptor_open(made));
    EXPECT_EQ(s.get("MADE"), "xx");
    // A handle the seam did not open has no name, though its number is one
    // a closed handle of the seam had.
    int raw = ::open(s.at("OLD").c_str(), O_RDONLY);
    ASSERT_EQ(raw, made);
    seam_fail_file(SEAM_READ, "MADE", 1);
    char c = 0;
    EXPECT_EQ(seam_read(raw, &c, 1), 1);
    ::close(raw);

    // Opens and creates count by the name they are asked for.
    seam_reset();
    seam_fail_file(SEAM_OPEN, "OLD", 2);
    int first = seam_open_read(s.at("OLD").c_str());
    int other = seam_open(s.at("MADE").c_str());
    EXPECT_GE(first, 0);
    EXPECT_GE(other, 0);
    EXPECT_EQ(seam_open(s.at("OLD").c_str()), -1);
    seam_fail_file(SEAM_CREATE, "NEW", 1);
    int created = seam_create(s.at("OTHER").c_str());
    EXPECT_GE(created, 0);
    EXPECT_EQ(seam_create_new(s.at("NEW").c_str()), -1);
    EXPECT_FALSE(fs::exists(s.at("NEW")));
    for (int open : {first, other, created}) seam_close(open);
    EXPECT_EQ(seam_calls(SEAM_OPEN), 3);
    EXPECT_EQ(seam_calls(SEAM_CREATE), 2);
    // Memory is no file.
    seam_fail_file(SEAM_ALLOC, "OLD", 1);
    void* p = seam_alloc(8);
    EXPECT_NE(p, nullptr);
    seam_free(p);
    seam_reset();
}

// The calls by name of dos/ count for the names they are given: a rename or
// link for either of its two, a flush for the file or folder it flushes.
TEST(Seam, CallsByNameCountForTheirNames) {
    struct Row {
        const char* what;
        SeamKind kind;
        const char* aimed;
        std::function<int16_t(const Scratch&)> call;
        int16_t answer;
    } rows[] = {
        {"delete of the name", SEAM_DELETE, "a", [](const Scratch& s) { return file_delete(s.at("a").c_str()); },
         DOS_ACCESS_DENIED},
        {"delete of another", SEAM_DELETE, "b", [](const Scratch& s) { return file_delete(s.at("a").c_str()); },
         DOS_OK},
        {"replace from the name", SEAM_RENAME, "a",
         [](const Scratch& s) { return file_replace(s.at("a").c_str(), s.at("c").c_str()); }, DOS_ACCESS_DENIED},
        {"replace to the name", SEAM_RENAME, "c",
         [](const Scratch& s) { return file_replace(s.at("a").c_str(), s.at("c").c_str()); }, DOS_ACCESS_DENIED},
        {"replace of others", SEAM_RENAME, "c",
         [](const Scratch& s) { return file_replace(s.at("a").c_str(), s.at("b").c_str()); }, DOS_OK},
        {"replace of the name", SEAM_RENAME, "b",
         [](const Scratch& s) { return file_replace(s.at("a").c_str(), s.at("b").c_str()); }, DOS_ACCESS_DENIED},
        {"link to the name", SEAM_LINK, "c",
         [](const Scratch& s) { return file_link(s.at("a").c_str(), s.at("c").c_str()); }, DOS_ACCESS_DENIED},
        {"link from the name", SEAM_LINK, "a",
         [](const Scratch& s) { return file_link(s.at("a").c_str(), s.at("c").c_str()); }, DOS_ACCESS_DENIED},
        {"link of others", SEAM_LINK, "b",
         [](const Scratch& s) { return file_link(s.at("a").c_str(), s.at("c").c_str()); }, DOS_OK},
        {"flush of the file", SEAM_SYNC, "a", [](const Scratch& s) { return file_sync(s.at("a").c_str()); },
         DOS_ACCESS_DENIED},
        {"flush of another", SEAM_SYNC, "b", [](const Scratch& s) { return file_sync(s.at("a").c_str()); }, DOS_OK},
        {"flush of the folder", SEAM_SYNC, "sub", [](const Scratch& s) { return file_sync(s.at("sub/").c_str()); },
         DOS_ACCESS_DENIED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Scratch s;
        s.put("a", "first");
        s.put("b", "second");
        fs::create_directory(s.at("sub"));
        seam_reset();
        seam_fail_file(row.kind, row.aimed, 1);
        EXPECT_EQ(row.call(s), row.answer);
        EXPECT_EQ(seam_calls(row.kind), 1);
        if (row.answer != DOS_OK) {
            EXPECT_EQ(s.get("a"), "first");
            EXPECT_EQ(s.get("b"), "second");
            EXPECT_FALSE(fs::exists(s.at("c")));
        }
    }
    seam_reset();
}

// A new file is made only where no entry has the name: a file, a link
// (even one that leads nowhere) or a folder stays as it was.
TEST(Seam, CreateNewNeverReplacesAnEntry) {
    Scratch s;
    s.put("menu", "the menu table");
    std::vector<const char*> names{"menu", "hard", "folder"};
#ifndef _WIN32
    ASSERT_EQ(::symlink(s.at("menu").c_str(), s.at("symbolic").c_str()), 0);
    ASSERT_EQ(::symlink(s.at("nowhere").c_str(), s.at("dangling").c_str()), 0);
    names.insert(names.end(), {"symbolic", "dangling"});
#endif
    fs::create_hard_link(s.at("menu"), s.at("hard"));
    fs::create_directory(s.at("folder"));
    for (const char* name : names) {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_EQ(seam_create_new(s.at(name).c_str()), -1);
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_EQ(s.get("menu"), "the menu table");
    EXPECT_FALSE(fs::exists(s.at("nowhere")));
    EXPECT_TRUE(fs::is_directory(s.at("folder")));
    int fd = seam_create_new(s.at("new").c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(seam_write(fd, "x", 1), 1);
    EXPECT_EQ(seam_close(fd), 0);
    EXPECT_EQ(s.get("new"), "x");
}

TEST(Dos, FileExistsCountsFilesOfEveryAttributeButNotDirectories) {
    Scratch s;
    s.put("plain", "x");
    s.put(".hidden", "x");
    s.put("readonly", "x");
    fs::permissions(s.at("readonly"), fs::perms::owner_read);
    fs::create_directory(s.at("folder"));
    EXPECT_EQ(file_exists(s.at("plain").c_str()), 1);
    EXPECT_EQ(file_exists(s.at(".hidden").c_str()), 1);
    EXPECT_EQ(file_exists(s.at("readonly").c_str()), 1);
    EXPECT_EQ(file_exists(s.at("folder").c_str()), 0);
    EXPECT_EQ(file_exists(s.at("missing").c_str()), 0);
    EXPECT_EQ(file_exists(s.at("nodir/plain").c_str()), 0);
}

// Every entry under a name in letters of any case is found, with what it
// is; more than the caller keeps are still counted.
TEST(Dos, EntriesOfANameInAnyLetterCase) {
    Scratch s;
    const std::string base = (s.dir / "users.lst").string();
    DosEntry found[2];
    EXPECT_EQ(file_dos_entries(base.c_str(), found, 2), 0);

    s.put("USERS.LST", "x");
    s.put("other.lst", "x");
    ASSERT_EQ(file_dos_entries(base.c_str(), found, 2), 1);
    EXPECT_STREQ(found[0].name, "USERS.LST");
    EXPECT_EQ(found[0].kind, DOS_ENTRY_FILE);

    fs::remove(s.at("USERS.LST"));
    fs::create_directory(s.at("Users.Lst"));
    ASSERT_EQ(file_dos_entries(base.c_str(), found, 2), 1);
    EXPECT_STREQ(found[0].name, "Users.Lst");
    EXPECT_EQ(found[0].kind, DOS_ENTRY_FOLDER);
#ifndef _WIN32
    // A folder may hold several such names on these systems, and links and
    // FIFOs under them.
    struct Row {
        const char* name;
        int16_t kind;
    } rows[] = {{"users.lst", DOS_ENTRY_BROKEN_LINK}, {"USERS.lst", DOS_ENTRY_OTHER}, {"uSERS.LST", DOS_ENTRY_FILE}};
    ASSERT_EQ(::symlink("nowhere", s.at("users.lst").c_str()), 0);
    ASSERT_EQ(::mkfifo(s.at("USERS.lst").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("other.lst", s.at("uSERS.LST").c_str()), 0);
    DosEntry all[5];
    ASSERT_EQ(file_dos_entries(base.c_str(), all, 5), 4);
    for (const Row& row : rows) {
        const DosEntry* entry = nullptr;
        for (const DosEntry& e : all)
            if (std::strcmp(e.name, row.name) == 0) entry = &e;
        ASSERT_NE(entry, nullptr) << row.name;
        EXPECT_EQ(entry->kind, row.kind) << row.name;
    }
    // In the order of their names, whatever order the folder keeps; those
    // first in that order are the ones kept.
    const char* order[] = {"USERS.lst", "Users.Lst", "uSERS.LST", "users.lst"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(all[i].name, order[i]);
    EXPECT_EQ(file_dos_entries(base.c_str(), found, 2), 4);
    EXPECT_STREQ(found[0].name, order[0]);
    EXPECT_STREQ(found[1].name, order[1]);
    EXPECT_EQ(found[1].kind, DOS_ENTRY_FOLDER);
    EXPECT_EQ(file_dos_entries(base.c_str(), nullptr, 0), 4);
#endif
}

// The words of a Windows command line, split as the C runtime splits them
// for argv, each with its place in the line.
TEST(Dos, CommandLineSplitsAsTheRuntimeSplitsIt) {
    struct Row {
        const wchar_t* line;
        std::vector<std::wstring> words;
    } rows[] = {
        {L"vantrel", {L"vantrel"}},
        {L"  ", {L""}},
        {L"vantrel -l  alice\tsecret ", {L"vantrel", L"-l", L"alice", L"secret"}},
        {L"\"C:\\Program Files\\vantrel.exe\" -d", {L"C:\\Program Files\\vantrel.exe", L"-d"}},
        {L"C:\\a\\ b", {L"C:\\a\\", L"b"}},
        {L"v \"two words\" x\"y z\"w", {L"v", L"two words", L"xy zw"}},
        {L"v \"\"", {L"v", L""}},
        {L"v a\\b \\\\\"q\" \\\"q", {L"v", L"a\\b", L"\\q", L"\"q"}},
        {L"v \\\\\\\"x", {L"v", L"\\\"x"}},
        {L"v \"a\"\"b\" end\\", {L"v", L"a\"b", L"end\\"}},
        {L"v \"open to the end", {L"v", L"open to the end"}},
    };
    for (const Row& row : rows) {
        std::vector<DosWord> words = dos_split_command_line(row.line);
        ASSERT_EQ(words.size(), row.words.size()) << row.words[0].size();
        std::wstring line(row.line);
        for (std::size_t i = 0; i < words.size(); ++i) {
            EXPECT_TRUE(words[i].text == row.words[i]) << i;
            ASSERT_LE(words[i].begin, words[i].end);
            ASSERT_LE(words[i].end, line.size());
            // A word's place holds no blank outside quotes at its ends.
            if (words[i].end > words[i].begin) {
                EXPECT_NE(line[words[i].begin], L' ');
                EXPECT_NE(line[words[i].end - 1], L' ');
            }
        }
    }
    // The places of the words, quotes included.
    std::vector<DosWord> words = dos_split_command_line(L"v  \"a b\" c");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[1].begin, 3u);
    EXPECT_EQ(words[1].end, 8u);
    EXPECT_EQ(words[2].begin, 9u);
    EXPECT_EQ(words[2].end, 10u);
}

// Where a name's folder part ends, and the folder a call on it takes.
TEST(Dos, PathsSplitAtTheLastSeparator) {
    struct Row {
        const char* path;
        const char* folder;  // dos_path_split's folder part
        const char* base;
        const char* named;  // dos_path_folder
    } rows[] = {
        {"MENU.DBF", "", "MENU.DBF", "."},
        {"dir/MENU.DBF", "dir/", "MENU.DBF", "dir"},
        {"/MENU.DBF", "/", "MENU.DBF", "/"},
        {"a/b/", "a/b/", "", "a/b"},
        {"", "", "", "."},
#ifdef _WIN32
        {"C:\\x\\MENU.DBF", "C:\\x\\", "MENU.DBF", "C:\\x"},
        {"C:\\MENU.DBF", "C:\\", "MENU.DBF", "C:\\"},
        {"C:MENU.DBF", "C:", "MENU.DBF", "C:"},
        {"dir\\MENU.DBF", "dir\\", "MENU.DBF", "dir"},
        {"a/b\\c", "a/b\\", "c", "a/b"},
#else
        {"dir\\MENU.DBF", "", "dir\\MENU.DBF", "."},
        {"C:MENU.DBF", "", "C:MENU.DBF", "."},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        std::string folder = "?", base = "?";
        dos_path_split(row.path, &folder, &base);
        EXPECT_EQ(folder, row.folder);
        EXPECT_EQ(base, row.base);
        EXPECT_EQ(dos_folder_length(row.path), std::strlen(row.folder));
        EXPECT_EQ(dos_path_folder(row.path), row.named);
    }
}

// Entering a folder changes where bare names are found; a missing one
// answers -1 with the system's reason.
TEST(Dos, EnterFolder) {
    Scratch s;
    fs::create_directory(s.at("sub"));
    s.put("sub/MENU.DBF", "x");
    fs::path here = fs::current_path();
    ASSERT_EQ(dos_enter_folder(s.dir.string().c_str()), 0);
    EXPECT_EQ(dos_enter_folder("sub"), 0);
    EXPECT_EQ(file_exists("MENU.DBF"), 1);
    errno = 0;
    EXPECT_EQ(dos_enter_folder("missing"), -1);
    EXPECT_EQ(errno, ENOENT);
    fs::current_path(here);
}

TEST(Dos, DeleteAnswersNotFoundAndReadOnly) {
    Scratch s;
    s.put("gone", "x");
    s.put("readonly", "x");
    fs::permissions(s.at("readonly"), fs::perms::owner_read);
    EXPECT_EQ(file_delete(s.at("missing").c_str()), DOS_NOT_FOUND);
    EXPECT_EQ(file_delete(s.at("readonly").c_str()), DOS_ACCESS_DENIED);
    EXPECT_TRUE(fs::exists(s.at("readonly")));
    EXPECT_EQ(file_delete(s.at("gone").c_str()), DOS_OK);
    EXPECT_FALSE(fs::exists(s.at("gone")));
    seam_reset();
    seam_fail(SEAM_DELETE, 1);
    s.put("kept", "x");
    EXPECT_EQ(file_delete(s.at("kept").c_str()), DOS_ACCESS_DENIED);
    EXPECT_TRUE(fs::exists(s.at("kept")));
    seam_reset();
}

TEST(Dos, LinkKeepsTheSourceAndReplaceIsOneRename) {
    Scratch s;
    s.put("table", "packed?");
    s.put("old", "older");
    EXPECT_EQ(file_link(s.at("table").c_str(), s.at("old").c_str()), DOS_ACCESS_DENIED);
    EXPECT_EQ(file_link(s.at("missing").c_str(), s.at("x").c_str()), DOS_NOT_FOUND);
    ASSERT_EQ(file_delete(s.at("old").c_str()), DOS_OK);
    EXPECT_EQ(file_link(s.at("table").c_str(), s.at("old").c_str()), DOS_OK);
    EXPECT_EQ(s.get("table"), "packed?");
    EXPECT_EQ(s.get("old"), "packed?");
    s.put("new", "packed!");
    EXPECT_EQ(file_replace(s.at("new").c_str(), s.at("table").c_str()), DOS_OK);
    EXPECT_EQ(s.get("table"), "packed!");
    EXPECT_EQ(s.get("old"), "packed?");
    EXPECT_FALSE(fs::exists(s.at("new")));
    EXPECT_EQ(file_replace(s.at("new").c_str(), s.at("table").c_str()), DOS_NOT_FOUND);
    EXPECT_EQ(file_sync(s.at("table").c_str()), DOS_OK);
    EXPECT_EQ(file_sync(s.dir.string().c_str()), DOS_OK);
    EXPECT_EQ(file_sync(s.at("missing").c_str()), DOS_NOT_FOUND);
}

#ifndef _WIN32
namespace {

// A folder on another file system than the scratch folders, where a hard
// link from them is refused and file_link makes its copy; empty when the
// machine has none to offer.
std::string other_file_system() {
    struct stat here{};
    if (::stat(fs::temp_directory_path().c_str(), &here) != 0) return "";
    for (const char* candidate : {"/dev/shm", "/run", "/var/tmp", "/tmp"}) {
        struct stat there{};
        if (::stat(candidate, &there) == 0 && S_ISDIR(there.st_mode) && there.st_dev != here.st_dev &&
            ::access(candidate, W_OK) == 0)
            return candidate;
    }
    return "";
}

}  // namespace
#endif

// Where a hard link is refused (here: across file systems) file_link makes
// a flushed copy with the source's permissions. Each of its file calls can
// fail; every failure leaves the source as it was and no copy behind, and
// only the copy's own failures count: the source's close does not. A link
// that the file system makes needs none of these calls.
TEST(Dos, LinkCopyFallbackLeavesAWholeCopyOrNone) {
    Scratch s;
    std::string source(20000, '\0');  // three reads of the copy's window
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 7 + i / 251);
    s.put("TABLE.DBF", source);
#ifndef _WIN32
    ASSERT_EQ(::chmod(s.at("TABLE.DBF").c_str(), 0640), 0);
#endif

    const SeamKind FILE_KINDS[] = {SEAM_OPEN, SEAM_CREATE, SEAM_READ, SEAM_WRITE, SEAM_SYNC, SEAM_CLOSE};
    seam_reset();
    ASSERT_EQ(file_link(s.at("TABLE.DBF").c_str(), s.at("SAME.OLD").c_str()), DOS_OK);
    for (SeamKind kind : FILE_KINDS) EXPECT_EQ(seam_calls(kind), 0) << "kind " << kind;
#ifndef _WIN32
    // The copy's permission bits and a second file system: Linux's.

    std::string elsewhere = other_file_system();
    if (elsewhere.empty()) GTEST_SKIP() << "no second file system to refuse a hard link";
    struct Row {
        const char* what;
        SeamKind kind;  // SEAM_KINDS for no fault
        const char* file;
        long nth;
        long limit;
        int16_t answer;
    } rows[] = {
        {"whole copy", SEAM_KINDS, "", 0, -1, DOS_OK},
        {"source not opened", SEAM_OPEN, "TABLE.DBF", 1, -1, DOS_ACCESS_DENIED},
        {"copy not created", SEAM_CREATE, "COPY.OLD", 1, -1, DOS_ACCESS_DENIED},
        {"first read", SEAM_READ, "TABLE.DBF", 1, -1, DOS_ACCESS_DENIED},
        {"third read", SEAM_READ, "TABLE.DBF", 3, -1, DOS_ACCESS_DENIED},
        {"first write", SEAM_WRITE, "COPY.OLD", 1, -1, DOS_ACCESS_DENIED},
        {"short second write", SEAM_WRITE, "COPY.OLD", 2, 100, DOS_ACCESS_DENIED},
        {"copy not flushed", SEAM_SYNC, "COPY.OLD", 1, -1, DOS_ACCESS_DENIED},
        {"copy not closed", SEAM_CLOSE, "COPY.OLD", 1, -1, DOS_ACCESS_DENIED},
        {"source not closed", SEAM_CLOSE, "TABLE.DBF", 1, -1, DOS_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string pattern = elsewhere + "/vantrel-copy-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        std::string copy = pattern + "/COPY.OLD";
        seam_reset();
        if (row.kind != SEAM_KINDS) seam_fail_file(row.kind, row.file, row.nth, row.limit);
        EXPECT_EQ(file_link(s.at("TABLE.DBF").c_str(), copy.c_str()), row.answer);
        EXPECT_EQ(seam_calls(SEAM_LINK), 1);
        EXPECT_EQ(seam_calls(SEAM_OPEN), 1);  // the copy's open of the source
        EXPECT_EQ(s.get("TABLE.DBF"), source);
        struct stat st{};
        if (row.answer == DOS_OK) {
            std::ifstream in(copy, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), source);
            ASSERT_EQ(::stat(copy.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_EQ(seam_calls(SEAM_SYNC), 1);
        } else {
            EXPECT_NE(::lstat(copy.c_str(), &st), 0);
        }
        std::error_code ec;
        fs::remove_all(pattern, ec);
    }
    seam_reset();
#endif
}

TEST(Dos, DateBytesAreMonthDayAndYearSince1900) {
    struct Row { int y, m, d; uint8_t month, day, year; } rows[] = {
        {1999, 12, 31, 12, 31, 99}, {2000, 1, 1, 1, 1, 100},
        {1980, 1, 1, 1, 1, 80},    {2024, 2, 29, 2, 29, 124},
    };
    for (const Row& r : rows) {
        uint8_t month, day, year;
        date_bytes(r.y, r.m, r.d, &month, &day, &year);
        EXPECT_EQ(month, r.month);
        EXPECT_EQ(day, r.day);
        EXPECT_EQ(year, r.year);
    }
    uint8_t month = 0, day = 0, year = 0;
    get_today(&month, &day, &year);
    EXPECT_GE(month, 1);
    EXPECT_LE(month, 12);
    EXPECT_GE(day, 1);
    EXPECT_LE(day, 31);
    EXPECT_GE(year, 100);
}

// A created file is always a new one of its own: a link under the name is
// removed, never written through, and what it led to keeps its bytes.
TEST(Seam, CreateReplacesLinksAndOpenTakesOnlyRegularFiles) {
    Scratch s;
    s.put("menu", "the menu table");
    struct Row {
        const char* what;
        bool hard;
    } rows[] = {
#ifndef _WIN32
        {"symbolic link", false},
#endif
        {"hard link", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::error_code ec;
        fs::remove(s.at("new"), ec);
        if (row.hard) {
            fs::create_hard_link(s.at("menu"), s.at("new"));
        } else {
#ifndef _WIN32
            ASSERT_EQ(::symlink(s.at("menu").c_str(), s.at("new").c_str()), 0);
#endif
        }
        int fd = seam_create(s.at("new").c_str());
        ASSERT_GE(fd, 0);
        EXPECT_EQ(seam_write(fd, "x", 1), 1);
        EXPECT_EQ(seam_close(fd), 0);
        EXPECT_EQ(s.get("menu"), "the menu table");
        EXPECT_EQ(s.get("new"), "x");
        EXPECT_FALSE(fs::is_symlink(s.at("new")));
    }
    fs::create_directory(s.at("folder"));
    EXPECT_EQ(seam_create(s.at("folder").c_str()), -1);
    EXPECT_TRUE(fs::is_directory(s.at("folder")));

    // A FIFO would block the open itself; it is refused at once, as are a
    // folder and a device.
#ifdef _WIN32
    const std::string refused[] = {s.at("folder"), std::string("NUL")};
#else
    ASSERT_EQ(::mkfifo(s.at("fifo").c_str(), 0644), 0);
    const std::string refused[] = {s.at("fifo"), s.at("folder"), std::string("/dev/null")};
#endif
    for (const std::string& name : refused) {
        EXPECT_EQ(seam_open(name.c_str()), -1) << name;
        EXPECT_EQ(seam_open_read(name.c_str()), -1) << name;
    }
    int fd = seam_open(s.at("menu").c_str());
    ASSERT_GE(fd, 0);
    char c = 0;
    EXPECT_EQ(seam_read(fd, &c, 1), 1);  // blocking mode again: an ordinary read
    EXPECT_EQ(seam_close(fd), 0);
}

#ifndef _WIN32
// The folder lock: shared locks admit each other, an exclusive one admits
// none, and no file is made for it. The other holder here is an open of
// the folder of this process's own, which the lock treats as another run.
TEST(Dos, FolderLockSharesAmongReadersAndExcludesAWriter) {
    Scratch s;
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(s.dir.c_str()), 0);
    int other = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(other, 0);
    struct Row {
        int held;  // the other's lock, 0 for none
        bool exclusive;
        int16_t answer;
    } rows[] = {
        {0, true, DOS_OK},          {0, false, DOS_OK},
        {LOCK_SH, false, DOS_OK},   {LOCK_SH, true, DOS_LOCK_VIOLATION},
        {LOCK_EX, false, DOS_LOCK_VIOLATION}, {LOCK_EX, true, DOS_LOCK_VIOLATION},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.held) + (row.exclusive ? " exclusive" : " shared"));
        ::flock(other, LOCK_UN);
        if (row.held) {
            ASSERT_EQ(::flock(other, row.held | LOCK_NB), 0);
        }
        const char* here[] = {"."};
        FolderLockFailure failure{};
        EXPECT_EQ(folder_lock(here, 1, row.exclusive, &failure), row.answer);
        if (row.answer == DOS_OK) {
            // Held now: the other cannot take what it excludes.
            int want = row.exclusive ? LOCK_SH : LOCK_EX;
            ::flock(other, LOCK_UN);
            EXPECT_NE(::flock(other, want | LOCK_NB), 0);
            folder_unlock();
            EXPECT_EQ(::flock(other, want | LOCK_NB), 0);
        }
    }
    ::flock(other, LOCK_UN);
    ::close(other);
    EXPECT_TRUE(fs::is_empty(s.dir));
    ASSERT_EQ(::chdir(here), 0);
}

// Several folders are locked together or not at all: names of one folder
// are locked once, and a folder that another holds, or that cannot be
// opened, leaves none of them locked and names itself.
TEST(Dos, FolderLockTakesEveryFolderOrNone) {
    Scratch s;
    fs::create_directory(s.at("a"));
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(s.dir.c_str()), 0);
    int other_here = ::open(".", O_RDONLY | O_DIRECTORY), other_a = ::open("a", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(other_here, 0);
    ASSERT_GE(other_a, 0);
    struct Row {
        const char* what;
        std::vector<const char*> folders;
        int held_on_a;  // the other's lock on a, 0 for none
        int16_t answer;
        std::size_t failed;  // the folder named when the answer is not 0
    } rows[] = {
        {"two folders", {".", "a/"}, 0, DOS_OK, 0},
        {"one folder under three names", {".", "./", "a/.."}, 0, DOS_OK, 0},
        {"the second held by another", {".", "a/"}, LOCK_SH, DOS_LOCK_VIOLATION, 1},
        {"the second missing", {".", "missing/"}, 0, DOS_ACCESS_DENIED, 1},
        {"the first missing", {"missing/", "."}, 0, DOS_ACCESS_DENIED, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ::flock(other_a, LOCK_UN);
        if (row.held_on_a) {
            ASSERT_EQ(::flock(other_a, row.held_on_a | LOCK_NB), 0);
        }
        FolderLockFailure failure{99, nullptr};
        EXPECT_EQ(folder_lock(row.folders.data(), row.folders.size(), true, &failure), row.answer);
        // What is held shows in what the others can take.
        bool here_held = ::flock(other_here, LOCK_SH | LOCK_NB) != 0;
        ::flock(other_here, LOCK_UN);
        EXPECT_EQ(here_held, row.answer == DOS_OK);
        if (row.answer == DOS_OK) {
            bool a_named = row.folders[1][0] == 'a' && row.folders[1][1] == '/';
            EXPECT_EQ(::flock(other_a, LOCK_SH | LOCK_NB) != 0, a_named);
        } else {
            EXPECT_EQ(failure.folder, row.failed);
            EXPECT_EQ(failure.why != nullptr, row.answer == DOS_ACCESS_DENIED);
        }
        folder_unlock();
        EXPECT_EQ(::flock(other_here, LOCK_EX | LOCK_NB), 0);
        ::flock(other_here, LOCK_UN);
    }
    ::flock(other_a, LOCK_UN);
    ::close(other_a);
    ::close(other_here);
    ASSERT_EQ(::chdir(here), 0);
}
#endif

#ifdef _WIN32
// On Windows the folder is locked through its lock file VANTREL.LCK: one
// held by another handle excludes this one, and a lock file that cannot
// be opened (a folder of that name, a file another program holds without
// sharing) is a lock that cannot be had, with the reason.
TEST(Dos, FolderLockFileThatCannotBeOpened) {
    Scratch s;
    fs::path here = fs::current_path();
    fs::current_path(s.dir);
    const char* folders[] = {"."};
    FolderLockFailure failure{};
    {
        ASSERT_EQ(folder_lock(folders, 1, true, &failure), DOS_OK);
        folder_unlock();
        HANDLE other = ::CreateFileA("VANTREL.LCK", GENERIC_READ | GENERIC_WRITE, 7, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        OVERLAPPED at{};
        ASSERT_TRUE(::LockFileEx(other, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
        EXPECT_EQ(folder_lock(folders, 1, true, &failure), DOS_LOCK_VIOLATION);
        EXPECT_EQ(folder_lock(folders, 1, false, &failure), DOS_OK);
        folder_unlock();
        ::CloseHandle(other);
        other = ::CreateFileA("VANTREL.LCK", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        EXPECT_EQ(folder_lock(folders, 1, true, &failure), DOS_ACCESS_DENIED);
        EXPECT_NE(failure.why, nullptr);
        ::CloseHandle(other);
    }
    fs::remove(s.at("VANTREL.LCK"));
    fs::create_directory(s.at("VANTREL.LCK"));
    failure = FolderLockFailure{};
    EXPECT_EQ(folder_lock(folders, 1, false, &failure), DOS_ACCESS_DENIED);
    ASSERT_NE(failure.why, nullptr);
    EXPECT_NE(std::string(failure.why).find("folder"), std::string::npos) << failure.why;
    folder_unlock();
    fs::current_path(here);
}
#endif

// A folder whose file system cannot flush folders at all gets none; any
// other failure, and every failure to flush a file, is one.
TEST(Dos, FolderFlushThatDoesNotApplyIsNoFailure) {
    Scratch s;
    s.put("file", "x");
    struct Row {
        bool folder;
        int error;
        int16_t answer;
    } rows[] = {
        {true, EINVAL, DOS_OK},  {true, ENOTSUP, DOS_OK}, {true, EIO, DOS_ACCESS_DENIED},
        {false, EINVAL, DOS_ACCESS_DENIED}, {false, EIO, DOS_ACCESS_DENIED},
    };
    for (const Row& row : rows) {
        seam_reset();
        seam_fail(SEAM_SYNC, 1, -1, 1, row.error);
        EXPECT_EQ(file_sync(row.folder ? s.dir.string().c_str() : s.at("file").c_str()), row.answer)
            << row.folder << " " << row.error;
    }
    seam_reset();
}

#ifndef _WIN32
// Where a table really lies, and who owns it: symbolic links, and the
// owners and permission bits Windows does not keep.
TEST(Dos, TargetOwnerAndReplaceability) {
    Scratch s;
    fs::create_directory(s.at("store"));
    s.put("store/REAL.DBF", "x");
    ASSERT_EQ(::symlink("store/REAL.DBF", s.at("link").c_str()), 0);
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(s.dir.c_str()), 0);
    char path[DOS_PATH_MAX];
    std::size_t folder = 99;
    EXPECT_EQ(file_target("store/REAL.DBF", path, sizeof path, &folder), DOS_OK);
    EXPECT_STREQ(path, "store/REAL.DBF");
    EXPECT_EQ(folder, 0u);
    EXPECT_EQ(file_target("link", path, sizeof path, &folder), DOS_OK);
    std::string real = fs::canonical(s.at("store/REAL.DBF")).string();
    EXPECT_EQ(std::string(path), real);
    EXPECT_EQ(std::string(path).substr(folder), "REAL.DBF");
    EXPECT_EQ(file_target("link", path, 5, &folder), DOS_ACCESS_DENIED);
    EXPECT_EQ(file_target("missing", path, sizeof path, &folder), DOS_NOT_FOUND);
    EXPECT_EQ(file_replaceable("link"), DOS_OK);
    EXPECT_EQ(file_replaceable(real.c_str()), DOS_OK);
    EXPECT_EQ(file_replaceable("missing"), DOS_NOT_FOUND);

    FileOwner owner{};
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    EXPECT_EQ(file_owner("link", &owner), DOS_OK);
    EXPECT_EQ(owner.mode, 0640u);
    EXPECT_EQ(owner.user, ::geteuid());
    s.put("copy", "y");
    EXPECT_EQ(file_give_owner("copy", &owner), DOS_OK);
    struct stat st{};
    ASSERT_EQ(::stat("copy", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(file_owner("missing", &owner), DOS_NOT_FOUND);
    ASSERT_EQ(::chdir(here), 0);
}
#endif
