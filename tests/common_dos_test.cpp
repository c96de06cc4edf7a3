// The byte codec, the file seam's fault injection, and the DOS services.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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
