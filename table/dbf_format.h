// The byte layout of a table file (.DBF): what each byte of the file means.
//
// Every offset and size the engine uses to read or write a table file is
// named here and nowhere else; the tools and the tests decode and build
// file images with the same names. The rules the engine applies to these
// bytes (the smallest header it opens, the limits of dbf_create, the header
// bytes dbf_close rewrites) are in table/dbf.h and table/dbf_int.h.
// Multi-byte numbers pass through the little-endian codec of common/dbc.h;
// no buffer is ever cast to a struct.
//
// File, in order:
//
//   offset                   size          meaning
//   0                        32            table header (below)
//   32 * k, k = 1..fields    32            field descriptor k (below)
//   32 * (fields + 1)        1             header terminator 0x0D
//   32 * (fields + 1) + 1    1             0x00 (written, never read)
//   header length            record len.   record 1; record n at
//                                          header length + (n-1) * record len.
//   behind the last record   1             end-of-file byte 0x1A (never read)
//
// Table header:
//
//   offset  size  meaning
//   0       1     version byte: 0x03, or 0x83 with a memo field
//   1       1     year of last update - 1900
//   2       1     month of last update, 1-12
//   3       1     day of last update, 1-31
//   4       4     record count, unsigned
//   8       2     header length: file offset of record 1
//   10      2     record length: 1 + the sum of the field lengths
//   12      20    reserved, zero
//
// Field descriptor:
//
//   offset  size  meaning
//   0       11    field name, NUL-terminated, rest NUL
//   11      1     type letter
//   12      4     reserved, zero
//   16      1     field length, unsigned
//   17      1     decimal count, unsigned
//   18      14    reserved, zero
//
// Record: byte 0 is the deletion mark (" " live, anything else deleted),
// then the fields in descriptor order, with no separators.
#ifndef VANTREL_TABLE_DBF_FORMAT_H
#define VANTREL_TABLE_DBF_FORMAT_H

#include <cstdint>

namespace vantrel {

// ---- table header --------------------------------------------------------
constexpr int DBF_HDR_SIZE = 32;           // bytes of the table header
constexpr int DBF_HDR_VERSION = 0;         // version byte
constexpr int DBF_HDR_YEAR = 1;            // year - 1900
constexpr int DBF_HDR_MONTH = 2;           // month
constexpr int DBF_HDR_DAY = 3;             // day
constexpr int DBF_HDR_COUNT = 4;           // record count, 4 bytes
constexpr int DBF_HDR_HEADER_LENGTH = 8;   // header length, 2 bytes
constexpr int DBF_HDR_RECORD_LENGTH = 10;  // record length, 2 bytes
constexpr int DBF_HDR_LANGUAGE = 29;       // language driver: the code page of the table's text

constexpr uint8_t DBF_VERSION_PLAIN = 0x03;  // no memo field
constexpr uint8_t DBF_VERSION_MEMO = 0x83;   // at least one memo field

// ---- field descriptor ----------------------------------------------------
constexpr int DBF_DESC_SIZE = 32;       // bytes of one descriptor
constexpr int DBF_DESC_NAME = 0;        // name, NUL-terminated
constexpr int DBF_DESC_NAME_SIZE = 11;  // bytes of the name area
constexpr int DBF_DESC_NAME_MAX = 10;   // significant name characters
constexpr int DBF_DESC_TYPE = 11;       // type letter
constexpr int DBF_DESC_LENGTH = 16;     // field length
constexpr int DBF_DESC_DECIMALS = 17;   // decimal count

// ---- terminator, records, end of file ------------------------------------
constexpr uint8_t DBF_TERMINATOR = 0x0D;   // ends the descriptor list
constexpr uint8_t DBF_EOF_BYTE = 0x1A;     // behind the last record
constexpr uint8_t DBF_MARK_LIVE = ' ';     // deletion mark of a live record
constexpr uint8_t DBF_MARK_DELETED = '*';  // deletion mark of a deleted record

// Header length that dbf_create writes for a number of fields.
constexpr int dbf_header_length_for(int fields) { return DBF_DESC_SIZE * fields + DBF_HDR_SIZE + 2; }

// The least header length that leaves a number of fields' descriptors and
// their terminator whole: record 1 may begin on the 0x00 behind the
// terminator, never in front of it.
constexpr int dbf_header_needed_for(int fields) { return DBF_DESC_SIZE * fields + DBF_HDR_SIZE + 1; }

static_assert(DBF_HDR_RECORD_LENGTH + 2 <= DBF_HDR_SIZE, "the header's numbers lie in the table header");
static_assert(DBF_DESC_NAME_SIZE == DBF_DESC_NAME_MAX + 1, "a name of the most characters keeps its NUL");
static_assert(DBF_DESC_NAME + DBF_DESC_NAME_SIZE <= DBF_DESC_TYPE,
              "the name area ends before the type letter");
static_assert(DBF_DESC_DECIMALS < DBF_DESC_SIZE, "a descriptor's bytes lie in the descriptor");
static_assert(dbf_header_length_for(1) == dbf_header_needed_for(1) + 1, "the 0x00 follows the terminator");

}  // namespace vantrel

#endif
