"""Writes a menu table with python3-dbf in its dBASE III form ('db3'),
through the module's own calls, with its memo file beside it.

Usage: write_menu.py TABLE < records
Each line of standard input is one record:
    ID|TITLE|LEVEL|CHANGED|ACTIVE|NOTE|DELETED
LEVEL is a number or empty, CHANGED is YYYYMMDD or empty, ACTIVE is T, F or
empty, NOTE the memo text, DELETED 1 to mark the record with dbf's delete.
"""
import datetime
import sys

import dbf

FIELDS = "ID C(9); TITLE C(20); LEVEL N(2,0); CHANGED D; ACTIVE L; NOTE M"


def value(text, kind):
    if text == "":
        return None
    if kind == "N":
        return int(text)
    if kind == "D":
        return datetime.date(int(text[:4]), int(text[4:6]), int(text[6:8]))
    if kind == "L":
        return text == "T"
    return text


def main():
    table = dbf.Table(sys.argv[1], FIELDS, dbf_type="db3")
    table.open(dbf.READ_WRITE)
    marks = []
    for line in sys.stdin.read().splitlines():
        ident, title, level, changed, active, note, deleted = line.split("|")
        table.append((ident, title, value(level, "N"), value(changed, "D"), value(active, "L"), note))
        marks.append(deleted == "1")
    for record, deleted in zip(table, marks):
        if deleted:
            dbf.delete(record)
    table.close()


main()
