// Shared by the table and index engines: the status values every engine
// operation returns, the engines' status variable _dbcerr, the asserts of
// programmer's errors, and the little-endian codec through which every
// 32-bit quantity of a file passes.
#ifndef VANTREL_COMMON_DBC_H
#define VANTREL_COMMON_DBC_H

#include <cstdint>

namespace vantrel {

// Engine statuses. 0 is success; the others are shared by both engines and
// each operation's manual lists the ones it returns.
constexpr int16_t DBC_OK = 0;           // done
constexpr int16_t DBC_FAILED = 1;       // failed; _dbcerr names the failure
constexpr int16_t DBC_NOT_TABLE = 2;    // the file is not a table (dbf_open)
constexpr int16_t DBC_DAMAGED = 2;      // the table's header disagrees with its file (dbf_check)
constexpr int16_t DBC_RANGE = 3;        // record number out of range; end of table for dbf_read
constexpr int16_t DBC_SHORT_WRITE = 4;  // a write did not complete; data may be partly written
constexpr int16_t DBC_KEY_TYPE = 5;     // the index's key type is invalid
constexpr int16_t DBC_KEY_EXPR = 6;     // the key expression is invalid
constexpr int16_t DBC_EMPTY_PAGE = 7;   // an index page with no keys was met
constexpr int16_t DBC_INEXACT = 8;      // search found no equal key, stopped on the next greater
constexpr int16_t DBC_NO_KEY = 9;       // no further key
constexpr int16_t DBC_NO_CURRENT = 11;  // no current key

// Each engine lists its codes once, as X(name, number, text) entries of one
// macro; these make its constants and the cases of its text lookup.
#define VANTREL_CODE_CONSTANT(name, number, text) constexpr int16_t name = number;
#define VANTREL_CODE_TEXT_CASE(name, number, text) \
    case name: return text;

// The engines' status variable: operation x 100 + case of the last failure
// (or ordinary end of a walk). It starts at 0 and nothing ever clears it.
extern int16_t _dbcerr;

// Every engine failure is raised here: sets _dbcerr to code and answers
// status, so that `return dbc_fail(DBC_FAILED, 1402);` is the one shape of
// a failure and one breakpoint stops at all of them.
int16_t dbc_fail(int16_t status, int16_t code);

// ---- programmer's errors ----------------------------------------------------
// A broken REQUIRES line or a state no operation leaves is the program's own
// fault, never a file's: bytes read from a file are answered with a status,
// never asserted on. Debug builds (NDEBUG not defined) stop at such a fault
// at once, naming it on standard error; release builds go on, and where a
// status can be answered they answer it:
//   DBC_ASSERT(x)  x holds. Not evaluated in a release build.
//   DBC_NEVER(x)   x never holds: `if (DBC_NEVER(x)) return dbc_fail(...);`
//                  stops a debug build when x holds, and answers x in a
//                  release build, so that the status is still returned.
//   DBC_ALWAYS(x)  x always holds: stops a debug build when it does not, and
//                  answers x in a release build.

// Names the fault and its place on standard error and ends the process
// abnormally. Only the three macros call it.
[[noreturn]] void dbc_assert_failed(const char* what, const char* file, int line);

#ifdef NDEBUG
#define DBC_ASSERT(x) static_cast<void>(sizeof(!(x)))
#define DBC_NEVER(x) static_cast<bool>(x)
#define DBC_ALWAYS(x) static_cast<bool>(x)
#else
#define DBC_ASSERT(x) ((x) ? static_cast<void>(0) : ::vantrel::dbc_assert_failed(#x, __FILE__, __LINE__))
#define DBC_NEVER(x) ((x) ? (::vantrel::dbc_assert_failed("!(" #x ")", __FILE__, __LINE__), true) : false)
#define DBC_ALWAYS(x) ((x) ? true : (::vantrel::dbc_assert_failed(#x, __FILE__, __LINE__), false))
#endif

// ---- the byte codec -------------------------------------------------------
// Every multi-byte number of a file is little-endian and passes through
// these, assembled byte by byte, whatever the machine's own byte order.

// Unsigned 16-bit value of 2 bytes stored least significant byte first.
uint16_t short_get(const uint8_t* bytes);
// Stores value in 2 bytes, least significant byte first.
void short_put(uint16_t value, uint8_t* bytes);
// Unsigned 32-bit value of 4 bytes stored least significant byte first.
// Inline, as the index's page items are read through it at every level of
// every descent.
inline uint32_t long_get(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
// Stores value in 4 bytes, least significant byte first.
inline void long_put(uint32_t value, uint8_t* bytes) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
    bytes[2] = static_cast<uint8_t>(value >> 16);
    bytes[3] = static_cast<uint8_t>(value >> 24);
}
// Unsigned 64-bit value of 8 bytes stored least significant byte first.
uint64_t quad_get(const uint8_t* bytes);
// Stores value in 8 bytes, least significant byte first.
void quad_put(uint64_t value, uint8_t* bytes);
// The IEEE 754 double whose bits the 8 little-endian bytes hold (a numeric
// index key).
double double_get(const uint8_t* bytes);
// Stores the double's bits as 8 little-endian bytes.
void double_put(double value, uint8_t* bytes);

}  // namespace vantrel

#endif
