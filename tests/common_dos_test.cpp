// The byte codec, the file seam's fault injection, and the DOS services.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/dbc.h"
#include "common/seam.h"
#include "dos/dos.h"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path dir;
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "vantrel-dos-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
    }
    ~Scratch() {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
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

TEST(Dos, RenameNeverOverwrites) {
    Scratch s;
    s.put("a", "first");
    s.put("b", "second");
    EXPECT_EQ(file_rename(s.at("a").c_str(), s.at("b").c_str()), DOS_ACCESS_DENIED);
    EXPECT_EQ(s.get("a"), "first");
    EXPECT_EQ(s.get("b"), "second");
    EXPECT_EQ(file_rename(s.at("missing").c_str(), s.at("c").c_str()), DOS_NOT_FOUND);
    EXPECT_EQ(file_rename(s.at("a").c_str(), s.at("c").c_str()), DOS_OK);
    EXPECT_FALSE(fs::exists(s.at("a")));
    EXPECT_EQ(s.get("c"), "first");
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
    EXPECT_EQ(file_sync(s.dir.c_str()), DOS_OK);
    EXPECT_EQ(file_sync(s.at("missing").c_str()), DOS_NOT_FOUND);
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
    } rows[] = {{"symbolic link", false}, {"hard link", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ::unlink(s.at("new").c_str());
        ASSERT_EQ(row.hard ? ::link(s.at("menu").c_str(), s.at("new").c_str())
                           : ::symlink(s.at("menu").c_str(), s.at("new").c_str()),
                  0);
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
    ASSERT_EQ(::mkfifo(s.at("fifo").c_str(), 0644), 0);
    for (const std::string& name : {s.at("fifo"), s.at("folder"), std::string("/dev/null")}) {
        EXPECT_EQ(seam_open(name.c_str()), -1) << name;
        EXPECT_EQ(seam_open_read(name.c_str()), -1) << name;
    }
    int fd = seam_open(s.at("menu").c_str());
    ASSERT_GE(fd, 0);
    char c = 0;
    EXPECT_EQ(seam_read(fd, &c, 1), 1);  // blocking mode again: an ordinary read
    EXPECT_EQ(seam_close(fd), 0);
}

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
        EXPECT_EQ(folder_lock(row.exclusive), row.answer);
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
        EXPECT_EQ(file_sync(row.folder ? s.dir.c_str() : s.at("file").c_str()), row.answer)
            << row.folder << " " << row.error;
    }
    seam_reset();
}

// Where a table really lies, and who owns it.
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
