// Little-endian numbers in the file images the tests build and read,
// assembled byte by byte. Written out here rather than taken from
// common/dbc.h, so that an image tests the engines against the formats and
// not against their own codec. Header-only, for the engine tests too.
#ifndef VANTREL_TESTS_SUPPORT_LE_H
#define VANTREL_TESTS_SUPPORT_LE_H

#include <cstddef>
#include <cstdint>

namespace vtest {

// The number of size bytes (1 to 4) at bytes, least significant first.
inline uint32_t le_get(const void* bytes, int size) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | b[i];
    return value;
}

// Stores the low size bytes (1 to 4) of value at bytes, least significant
// first.
inline void le_put(void* bytes, int size, uint32_t value) {
    auto* b = static_cast<uint8_t*>(bytes);
    for (int i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The same at offset at of an image held in a string or a vector of bytes,
// which must hold the size bytes there.
template <class Image>
uint32_t le_get(const Image& image, std::size_t at, int size) {
    return le_get(&image[at], size);
}
template <class Image>
void le_put(Image& image, std::size_t at, int size, uint32_t value) {
    le_put(&image[at], size, value);
}

}  // namespace vtest

#endif
