#include "common/dbc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantrel {

int16_t _dbcerr = 0;

int16_t dbc_fail(int16_t status, int16_t code) {
    _dbcerr = code;
    return status;
}

void dbc_assert_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

uint16_t short_get(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

void short_put(uint16_t value, uint8_t* bytes) {
    // The cast drops the high byte: 0x1234 is stored as 0x34, then 0x12.
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

uint64_t quad_get(const uint8_t* bytes) {
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined.
    return static_cast<uint64_t>(long_get(bytes + 4)) << 32 | long_get(bytes);
}

void quad_put(uint64_t value, uint8_t* bytes) {
    long_put(static_cast<uint32_t>(value), bytes);
    long_put(static_cast<uint32_t>(value >> 32), bytes + 4);
}

double double_get(const uint8_t* bytes) {
    uint64_t bits = quad_get(bytes);
    double value;
    static_assert(sizeof value == sizeof bits, "a double is 64 bits");
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void double_put(double value, uint8_t* bytes) {
    uint64_t bits;
    // Copies the bit pattern; a cast would convert the number and lose its fraction.
    std::memcpy(&bits, &value, sizeof bits);
    quad_put(bits, bytes);
}

}  // namespace vantrel
