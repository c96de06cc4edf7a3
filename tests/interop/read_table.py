"""Reads a table with one of Debian's independent xBase readers and prints
what it sees, one line per item, values separated by "|":

    header|<version>|<year byte>|<month>|<day>|<record count>|<header length>|<record length>|<date>
    field|<NAME>|<type>|<length>|<decimals>
    live|<value>|...        every live record, in record order
    deleted|<value>|...     then every deleted record, in record order

Values: None, True, False, integers, Python's repr of floats, dates as
YYYY-MM-DD and texts as Python's repr. Character values lose their trailing
spaces (python3-dbf keeps the padding, dbfread drops it) and field names are
shown in upper case (python3-dbf gives them in lower case), unless the
option as-given is named. Nothing else is smoothed over, so the two
readers' lines differ exactly where they decode the same bytes differently.

Usage: read_table.py dbfread|dbf TABLE [no-memo-file] [as-given]
With no-memo-file the reader is told to do without the memo file (.DBT).
A reader that refuses the table prints "refused|<exception class>|<message>".
"""
import datetime
import sys


AS_GIVEN = "as-given" in sys.argv[3:]


def show(value):
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, str) and not AS_GIVEN:
        return repr(value.rstrip(" "))
    return repr(value)


def shown_name(name):
    return name if AS_GIVEN else name.upper()


def with_dbfread(path, no_memo):
    import dbfread
    table = dbfread.DBF(path, load=True, ignore_missing_memofile=no_memo)
    h = table.header
    date = table.date.isoformat() if table.date else None
    print("header|%d|%d|%d|%d|%d|%d|%d|%s" % (h.dbversion, h.year, h.month, h.day, h.numrecords,
                                            h.headerlen, h.recordlen, date))
    for f in table.fields:
        print("field|%s|%s|%d|%d" % (shown_name(f.name), f.type, f.length, f.decimal_count))
    for kind, records in (("live", table.records), ("deleted", table.deleted)):
        for r in records:
            print("|".join([kind] + [show(v) for v in r.values()]))


def with_dbf(path, no_memo):
    import dbf
    table = dbf.Table(path, ignore_memos=no_memo)
    table.open(dbf.READ_ONLY)
    try:
        h = table._meta.header
        raw = h.data
        print("header|%d|%d|%d|%d|%d|%d|%d|%s" % (raw[0], raw[1], raw[2], raw[3], len(table), h.start,
                                                h.record_length, table.last_update.isoformat()))
        for name in table.field_names:
            kind, length, decimals, _ = table.field_info(name)
            print("field|%s|%s|%d|%d" % (shown_name(name), chr(kind), length, decimals))
        rows = {"live": [], "deleted": []}
        for r in table:
            kind = "deleted" if dbf.is_deleted(r) else "live"
            rows[kind].append("|".join([kind] + [show(r[name]) for name in table.field_names]))
        for kind in ("live", "deleted"):
            for line in rows[kind]:
                print(line)
    finally:
        table.close()


def main():
    peer, path = sys.argv[1], sys.argv[2]
    no_memo = "no-memo-file" in sys.argv[3:]
    try:
        (with_dbfread if peer == "dbfread" else with_dbf)(path, no_memo)
    except Exception as e:  # a refusal is a finding, reported as one line
        print("refused|%s|%s" % (type(e).__name__, str(e).split("\n")[0]))


main()
