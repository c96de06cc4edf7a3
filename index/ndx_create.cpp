// Index creation: writes a new, empty index file of two pages, the header
// page and an empty root leaf, and leaves it closed.
//
// The file image is built whole in one zeroed 1024-byte buffer and written
// with one call, so every byte the layout does not name is zero. Nothing is
// created on disk until every argument has passed its check.
#include <cstring>

#include "common/dbc.h"
#include "common/seam.h"
#include "index/ndx.h"

namespace vantrel {

namespace {

// Offsets of the header fields that creation fills; the layout is that of
// the index header page (page 0), followed at byte 512 by the root page.
constexpr int CREATE_ROOT_PAGE = 0;       // 4 bytes: root page, 1
constexpr int CREATE_NEXT_PAGE = 4;       // 4 bytes: next free page, 2
constexpr int CREATE_KEY_LENGTH = 12;     // 2 bytes, value in the first
constexpr int CREATE_KEYS_PER_PAGE = 14;  // 2 bytes, value in the first
constexpr int CREATE_KEY_TYPE = 16;       // 2 bytes: 0 character, 1 numeric
constexpr int CREATE_ITEM_SIZE = 18;      // 2 bytes, value in the first
constexpr int CREATE_EXPRESSION = 24;     // expression text and its zero byte
constexpr int CREATE_EXPRESSION_COPY = 451;  // most bytes copied from the caller
constexpr int CREATE_EXPRESSION_MAX = 449;   // longest expression accepted
constexpr int CREATE_KEY_MAX = 100;          // longest character key
constexpr int CREATE_NUMERIC_LENGTH = 8;     // an IEEE double
constexpr int CREATE_ITEM_FIXED = 8;         // lower page and record number
constexpr int CREATE_PAGE_ROOM = 504;        // item bytes a page is sized for
constexpr int CREATE_FILE_SIZE = 2 * NDX_PAGE_SIZE;

}  // namespace

// Checks, in this order, each failing at once with its code:
//   1. key type, upper-cased from 'a'..0x7F by -0x20, must be C, N or D: 1301;
//   2. key length (given for C, 8 for N and D) must be 1..100: 1302;
//   3. the 1024-byte image buffer must be had: 1303; it is zeroed;
//   4. header values root 1, next 2, key length, keys per page, key type,
//      item size are filled;
//   5. the expression is copied to byte 24, at most 451 bytes with its zero
//      byte; a length of 0 or 450 and more fails with 1304;
//   6. the root page's count 0 is stored at byte 512;
//   7. the file is created or truncated: 1305;
//   8. the 1024 bytes are written; fewer: the file is closed, 1306, status 4;
//   9. the file is closed, its answer not looked at; status 0.
// The buffer is released on every road after step 3.
int16_t ndx_create(const char* file_name, const char* key_expression, uint8_t key_length,
                   char key_type) {
    // 1. Key type.
    uint8_t type = static_cast<uint8_t>(key_type);
    if (type >= 0x61 && type <= 0x7F) type = static_cast<uint8_t>(type - 0x20);
    if (type != 'C' && type != 'N' && type != 'D') {
        _dbcerr = 1301;
        return DBC_FAILED;
    }

    // 2. Key length.
    int length = type == 'C' ? key_length : CREATE_NUMERIC_LENGTH;
    if (length == 0 || length > CREATE_KEY_MAX) {
        _dbcerr = 1302;
        return DBC_FAILED;
    }

    // 3. The file image.
    uint8_t* image = static_cast<uint8_t*>(seam_alloc(CREATE_FILE_SIZE));
    if (image == nullptr) {
        _dbcerr = 1303;
        return DBC_FAILED;
    }
    std::memset(image, 0, CREATE_FILE_SIZE);

    // 4. Header values; each 2-byte field keeps its second byte zero.
    int item_size = length + CREATE_ITEM_FIXED;
    image[CREATE_ROOT_PAGE] = 1;
    image[CREATE_NEXT_PAGE] = 2;
    image[CREATE_KEY_LENGTH] = static_cast<uint8_t>(length);
    image[CREATE_KEYS_PER_PAGE] = static_cast<uint8_t>(CREATE_PAGE_ROOM / item_size);
    image[CREATE_KEY_TYPE] = type == 'C' ? 0 : 1;
    image[CREATE_ITEM_SIZE] = static_cast<uint8_t>(item_size);

    // 5. Expression: the copy stops after its zero byte and never reads
    // more than 451 bytes of the caller's text.
    int expression_length = CREATE_EXPRESSION_COPY;
    for (int i = 0; i < CREATE_EXPRESSION_COPY; ++i) {
        image[CREATE_EXPRESSION + i] = static_cast<uint8_t>(key_expression[i]);
        if (key_expression[i] == '\0') {
            expression_length = i;
            break;
        }
    }
    if (expression_length == 0 || expression_length > CREATE_EXPRESSION_MAX) {
        seam_free(image);
        _dbcerr = 1304;
        return DBC_KEY_EXPR;
    }

    // 6. The empty root page.
    long_put(0, image + NDX_PAGE_SIZE);

    // 7. The file.
    int fd = seam_create(file_name);
    if (fd < 0) {
        seam_free(image);
        _dbcerr = 1305;
        return DBC_FAILED;
    }

    // 8. One write of the whole image; a short file stays on disk.
    if (seam_write(fd, image, CREATE_FILE_SIZE) != CREATE_FILE_SIZE) {
        seam_free(image);
        seam_close(fd);
        _dbcerr = 1306;
        return DBC_SHORT_WRITE;
    }

    // 9. Close; the index is not opened here.
    seam_close(fd);
    seam_free(image);
    return DBC_OK;
}

}  // namespace vantrel
