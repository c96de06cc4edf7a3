// Index creation: the whole file image, each refused argument, and the
// memory, create and write failures through the seam.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/engine_fixture.h"
#include "common/dbc.h"
#include "common/seam.h"
#include "index/ndx.h"

namespace vantrel {
namespace {

// Drives ndx_create and judges it by the bytes it leaves on disk, the status it returns and the
// code in _dbcerr. The fixture gives the tests one file name, so a table-driven test creates its
// index repeatedly under that name. Successful files are compared with header offsets or read back
// through the index's own open, info, check and walk calls. Failures are injected with seam_fail
// before the call, and the seam's call counts show how far creation got.
class IndexCreate : public vtest::EngineTest {
protected:
    bool exists() const { return access(name_.c_str(), F_OK) == 0; }
    std::vector<uint8_t> bytes() const {
        return vtest::read_bytes(name_);
    }
    std::string name_ = path("MENU.NDX");
};

// The menu index, byte for byte: every byte not named by the header is zero.
TEST_F(IndexCreate, MenuIndexImage) {
    ASSERT_EQ(ndx_create(name_.c_str(), "ID", 9, 'C'), DBC_OK);
    // Two pages of 512 bytes: the header is page 0 and the empty root leaf is page 1.
    std::vector<uint8_t> want(1024, 0);
    want[0] = 1;     // root page
    want[4] = 2;     // next page
    want[12] = 9;    // key length
    // A page has 4 bytes of count, then the items: (512 - 4) / 17 = 29 whole items.
    want[14] = 29;   // keys per page
    want[16] = 0;    // character keys
    // Each item carries 8 bytes in front of its key, so 9 + 8 = 17.
    want[18] = 17;   // item size
    want[24] = 'I';
    want[25] = 'D';
    EXPECT_EQ(bytes(), want);
}

// The first two fields are the arguments; the rest are the header bytes expected from them.
struct SizeCase {
    uint8_t length;
    char type;
    uint8_t key_length, keys_per_page, key_type, item_size;
};

// Types N and D fix the key at 8 bytes whatever length is passed, so even 0 is accepted there. A
// length of 100 gives items of 108 bytes, and 508 / 108 leaves 4 per page.
TEST_F(IndexCreate, KeyTypesAndLengths) {
    const SizeCase cases[] = {
        {1, 'C', 1, 56, 0, 9},    {9, 'c', 9, 29, 0, 17},  {100, 'C', 100, 4, 0, 108},
        {20, 'n', 8, 31, 1, 16},  {0, 'N', 8, 31, 1, 16},  {200, 'D', 8, 31, 1, 16},
        {9, 'd', 8, 31, 1, 16},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " " + std::to_string(c.length));
        ASSERT_EQ(ndx_create(name_.c_str(), "KEY", c.length, c.type), DBC_OK);
        std::vector<uint8_t> b = bytes();
        ASSERT_EQ(b.size(), 1024u);
        EXPECT_EQ(b[12], c.key_length);
        EXPECT_EQ(b[14], c.keys_per_page);
        EXPECT_EQ(b[16], c.key_type);
        EXPECT_EQ(b[18], c.item_size);
        // The OR is zero only if all four bytes are, so no value spills past its low byte.
        EXPECT_EQ(b[13] | b[15] | b[17] | b[19], 0);
        // A sound, empty tree of one page, whose header and expression read
        // back.
        NdxHandle* h = nullptr;
        ASSERT_EQ(ndx_open_read(name_.c_str(), &h), DBC_OK);
        NdxInfo info{};
        ASSERT_EQ(ndx_info(h, &info), DBC_OK);
        EXPECT_EQ(info.root_page, 1u);
        EXPECT_EQ(info.next_page, 2u);
        EXPECT_EQ(info.key_length, c.key_length);
        EXPECT_EQ(info.keys_per_page, c.keys_per_page);
        EXPECT_EQ(info.numeric, c.key_type);
        EXPECT_EQ(info.item_size, c.item_size);
        // With no callbacks, broken rules show only in the summary's report count.
        NdxCheckCalls calls{nullptr, nullptr, nullptr};
        NdxCheckSummary summary;
        EXPECT_EQ(ndx_check(h, &calls, &summary), DBC_OK);
        EXPECT_EQ(summary.reports, 0);
        EXPECT_EQ(summary.pages, 1);
        EXPECT_EQ(summary.keys, 0);
        // The root is itself the leaf, so an empty tree already has depth 1.
        EXPECT_EQ(summary.depth, 1);
        uint8_t text[NDX_EXPRESSION_ROOM];
        int length = 0;
        ASSERT_EQ(ndx_expression(h, text, &length), DBC_OK);
        EXPECT_EQ(std::string(text, text + length), "KEY");
        EXPECT_EQ(ndx_close(h), DBC_OK);
    }
}

struct RefusedCase {
    const char* what;
    std::string expression;
    uint8_t length;
    char type;
    int16_t status, code;
};

// Refused arguments leave the file system untouched.
TEST_F(IndexCreate, RefusedArgumentsCreateNoFile) {
    const RefusedCase cases[] = {
        {"type L", "ID", 9, 'L', DBC_FAILED, 1301},
        {"type l", "ID", 9, 'l', DBC_FAILED, 1301},
        {"type 0xE3", "ID", 9, static_cast<char>(0xE3), DBC_FAILED, 1301},
        {"length 0", "ID", 0, 'C', DBC_FAILED, 1302},
        {"length 101", "ID", 101, 'C', DBC_FAILED, 1302},
        {"empty expression", "", 9, 'C', DBC_KEY_EXPR, 1304},
        {"expression 450", std::string(450, 'X'), 9, 'C', DBC_KEY_EXPR, 1304},
        {"expression 600", std::string(600, 'X'), 9, 'C', DBC_KEY_EXPR, 1304},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared so that a code left by the preceding case cannot satisfy the check.
        _dbcerr = 0;
        EXPECT_EQ(ndx_create(name_.c_str(), c.expression.c_str(), c.length, c.type), c.status);
        EXPECT_EQ(_dbcerr, c.code);
        EXPECT_FALSE(exists());
    }
    // A missing file alone would also fit one created and then removed; the count proves creation
    // was not attempted.
    EXPECT_EQ(seam_calls(SEAM_CREATE), 0);
}

// 449 is the longest expression accepted, as 450 is refused above. It fills bytes 24 to 472, and
// the rest of the file must be zero.
TEST_F(IndexCreate, LongestExpressionIsKept) {
    std::string text(449, 'E');
    ASSERT_EQ(ndx_create(name_.c_str(), text.c_str(), 9, 'C'), DBC_OK);
    std::vector<uint8_t> b = bytes();
    ASSERT_EQ(b.size(), 1024u);
    EXPECT_EQ(std::string(b.begin() + 24, b.begin() + 24 + 449), text);
    for (int i = 24 + 449; i < 1024; ++i) ASSERT_EQ(b[i], 0) << i;
}

// The old file is longer than the new one and filled with nonzero bytes, so a missing truncation
// shows in the size and a leftover in the root page.
TEST_F(IndexCreate, ReplacesAnExistingFile) {
    {
        // The inner scope flushes and closes the stream before ndx_create opens the same name.
        std::ofstream out(name_, std::ios::binary);
        out << std::string(5000, '\xAA');
    }
    ASSERT_EQ(ndx_create(name_.c_str(), "ID", 9, 'C'), DBC_OK);
    std::vector<uint8_t> b = bytes();
    ASSERT_EQ(b.size(), 1024u);
    EXPECT_EQ(b[14], 29);
    for (int i = 512; i < 1024; ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST_F(IndexCreate, MemoryFailure) {
    // The buffer is allocated before the file is created, so this failure leaves nothing on disk.
    seam_fail(SEAM_ALLOC, 1);
    EXPECT_EQ(ndx_create(name_.c_str(), "ID", 9, 'C'), DBC_FAILED);
    EXPECT_EQ(_dbcerr, 1303);
    EXPECT_FALSE(exists());
}

TEST_F(IndexCreate, CreateFailure) {
    seam_fail(SEAM_CREATE, 1);
    EXPECT_EQ(ndx_create(name_.c_str(), "ID", 9, 'C'), DBC_FAILED);
    EXPECT_EQ(_dbcerr, 1305);
    EXPECT_FALSE(exists());
    // The parent directories do not exist, so here the operating system itself refuses the create.
    std::string missing = dir_ + "/no/such/dir.ndx";
    EXPECT_EQ(ndx_create(missing.c_str(), "ID", 9, 'C'), DBC_FAILED);
    EXPECT_EQ(_dbcerr, 1305);
}

// A short write leaves the partial file on disk and closes it.
TEST_F(IndexCreate, ShortWriteClosesTheFile) {
    seam_fail(SEAM_WRITE, 1, 300);
    EXPECT_EQ(ndx_create(name_.c_str(), "ID", 9, 'C'), DBC_SHORT_WRITE);
    EXPECT_EQ(_dbcerr, 1306);
    EXPECT_EQ(bytes().size(), 300u);
    EXPECT_EQ(seam_calls(SEAM_CLOSE), 1);
}

// The new file opens as an empty index: its root page has no keys.
TEST_F(IndexCreate, OpensAsAnEmptyIndex) {
    ASSERT_EQ(ndx_create(name_.c_str(), "ID", 9, 'C'), DBC_OK);
    NdxHandle* h = nullptr;
    ASSERT_EQ(ndx_open(name_.c_str(), &h), DBC_OK);
    uint8_t key[9];
    uint32_t recno = 0;
    // Positioning succeeds even with no keys; the empty root is reported only by the following
    // ndx_next.
    EXPECT_EQ(ndx_first(h), DBC_OK);
    EXPECT_EQ(ndx_next(h, key, &recno), DBC_EMPTY_PAGE);
    EXPECT_EQ(_dbcerr, 2020);
    EXPECT_EQ(ndx_close(h), DBC_OK);
}

// Header and root page go out in a single write from one allocated buffer.
TEST_F(IndexCreate, OneWriteAndOneClose) {
    ASSERT_EQ(ndx_create(name_.c_str(), "ID", 9, 'C'), DBC_OK);
    EXPECT_EQ(seam_calls(SEAM_WRITE), 1);
    EXPECT_EQ(seam_calls(SEAM_CLOSE), 1);
    EXPECT_EQ(seam_calls(SEAM_ALLOC), 1);
}

}  // namespace
}  // namespace vantrel
