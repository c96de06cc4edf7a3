// Index creation: writes a new, empty index file of two pages, the header
// page and an empty root leaf, and leaves it closed.
//
// The file image is built whole in one zeroed 1024-byte buffer and written
// with one call, so every byte the layout does not name is zero. Nothing is
// created on disk until every argument has passed its check. The root leaf
// is page 1; an existing file is truncated.
#include <cstring>

#include "common/dbc.h"
#include "common/seam.h"
#include "index/ndx.h"
#include "index/ndx_int.h"

namespace vantrel {

namespace {

constexpr int CREATE_EXPRESSION_COPY = 451;          // most bytes taken from the caller's text
constexpr int CREATE_FILE_SIZE = 2 * NDX_PAGE_SIZE;  // the header page and the empty root

// The copy takes the longest expression, its zero byte and one byte more,
// which tells a text of 450 characters or longer, all within the header page.
static_assert(CREATE_EXPRESSION_COPY == NDX_HDR_EXPRESSION_MAX + 2, "the expression copy");
static_assert(NDX_HDR_EXPRESSION + CREATE_EXPRESSION_COPY <= NDX_PAGE_SIZE, "the copy stays in the header");

// Steps 4 to 9 of ndx_create, on the zeroed image that ndx_create releases.
int16_t create_from_image(const char* file_name, const char* key_expression, uint8_t type, int length,
                          uint8_t* image) {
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
    if (expression_length == 0 || expression_length > NDX_HDR_EXPRESSION_MAX)
        return dbc_fail(DBC_KEY_EXPR, NDX_ERR_CREATE_EXPR);

    // 6. The empty root page.
    ndx_page_count_put(image + NDX_PAGE_SIZE, 0);

    // 7. The file.
    int fd = seam_create(file_name);
    if (fd < 0) return dbc_fail(DBC_FAILED, NDX_ERR_CREATE_FILE);

    // 8-9. One write of the whole image, then the close, whose answer is not
    // looked at; a short file stays on disk. The index is not opened here.
    long written = seam_write(fd, image, CREATE_FILE_SIZE);
    seam_close(fd);
    if (written != CREATE_FILE_SIZE) return dbc_fail(DBC_SHORT_WRITE, NDX_ERR_CREATE_WRITE);
    return DBC_OK;
}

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
// The buffer is released in one place, on every road once it is had.
int16_t ndx_create(const char* file_name, const char* key_expression, uint8_t key_length, char key_type) {
    // 1. Key type.
    uint8_t type = static_cast<uint8_t>(key_type);
    if (type >= 0x61 && type <= 0x7F) type = static_cast<uint8_t>(type - 0x20);
    if (type != 'C' && type != 'N' && type != 'D') return dbc_fail(DBC_FAILED, NDX_ERR_CREATE_TYPE);

    // 2. Key length.
    int length = type == 'C' ? key_length : NDX_NUMERIC_KEY_LENGTH;
    if (length == 0 || length > NDX_KEY_MAX) return dbc_fail(DBC_FAILED, NDX_ERR_CREATE_LENGTH);

    // 3. The file image.
    uint8_t* image = static_cast<uint8_t*>(seam_alloc(CREATE_FILE_SIZE));
    if (image == nullptr) return dbc_fail(DBC_FAILED, NDX_ERR_CREATE_MEMORY);
    std::memset(image, 0, CREATE_FILE_SIZE);

    int16_t status = create_from_image(file_name, key_expression, type, length, image);
    seam_free(image);
    return status;
}

}  // namespace vantrel
