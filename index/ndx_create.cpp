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
#include "index/ndx_format.h"

namespace vantrel {

namespace {

constexpr int CREATE_EXPRESSION_COPY = 451;  // most bytes taken from the caller's text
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
// The buffer is released on every road once it is had.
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
    int length = type == 'C' ? key_length : NDX_NUMERIC_KEY_LENGTH;
    if (length == 0 || length > NDX_KEY_MAX) {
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
    int item_size = length + NDX_ITEM_FIXED;
    long_put(1, image + NDX_HDR_ROOT_PAGE);
    long_put(2, image + NDX_HDR_NEXT_PAGE);
    ndx_field_put(image, NDX_HDR_KEY_LENGTH, static_cast<uint8_t>(length));
    ndx_field_put(image, NDX_HDR_KEYS_PER_PAGE, static_cast<uint8_t>(NDX_CREATE_ROOM / item_size));
    ndx_field_put(image, NDX_HDR_KEY_TYPE, type == 'C' ? NDX_KEY_TYPE_CHAR : NDX_KEY_TYPE_NUMERIC);
    ndx_field_put(image, NDX_HDR_ITEM_SIZE, static_cast<uint8_t>(item_size));

    // 5. Expression: the copy stops after its zero byte and never reads
    // more than 451 bytes of the caller's text.
    int expression_length = CREATE_EXPRESSION_COPY;
    for (int i = 0; i < CREATE_EXPRESSION_COPY; ++i) {
        image[NDX_HDR_EXPRESSION + i] = static_cast<uint8_t>(key_expression[i]);
        if (key_expression[i] == '\0') {
            expression_length = i;
            break;
        }
    }
    if (expression_length == 0 || expression_length > NDX_HDR_EXPRESSION_MAX) {
        seam_free(image);
        _dbcerr = 1304;
        return DBC_KEY_EXPR;
    }

    // 6. The empty root page.
    ndx_page_count_put(image + NDX_PAGE_SIZE, 0);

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
