"""Writes a menu table with python3-dbf in its dBASE III form ('db3'),
through the module's own calls, with its memo file beside it; or changes an
existing table through the same calls.

Usage: write_menu.py TABLE [change] < lines
Without "change" a new table is made and each line of standard input is one
record:
    ID|TITLE|LEVEL|CHANGED|ACTIVE|NOTE|DELETED
LEVEL is a number or empty, CHANGED is YYYYMMDD or empty, ACTIVE is T, F or
empty, NOTE the memo text, DELETED 1 to mark the record with dbf's delete.
With "change" the table is opened as it is; a line "delete|ID" marks every
record whose ID is that text, any other line is appended as a record whose
fields are the line's values in the table's field order.
"""
import datetime
import sys

import dbf

FIELDS = "ID C(9); TITLE C(20); LEVEL N(2,0); CHANGED D; ACTIVE L; NOTE M"


def value(text, kind):
    if text == "" and kind != "C":
        return None
    if kind == "N":
        return int(text)
    if kind == "D":
        return datetime.date(int(text[:4]), int(text[4:6]), int(text[6:8]))
    if kind == "L":
        return text == "T"
    return text


def main():
    change = len(sys.argv) > 2 and sys.argv[2] == "change"
    table = dbf.Table(sys.argv[1]) if change else dbf.Table(sys.argv[1], FIELDS, dbf_type="db3")
    table.open(dbf.READ_WRITE)
    kinds = [chr(table.field_info(name)[0]) for name in table.field_names]
    marks = []
    for line in sys.stdin.read().splitlines():
        parts = line.split("|")
        if change and parts[0] == "delete":
            for record in table:
                if record[table.field_names[0]].rstrip() == parts[1]:
                    dbf.delete(record)
            continue
        table.append(tuple(value(text, kind) for text, kind in zip(parts, kinds)))
        marks.append((len(table) - 1, not change and parts[-1] == "1"))
    for at, deleted in marks:
        if deleted:
            dbf.delete(table[at])
    table.close()


main()
