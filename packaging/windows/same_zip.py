#!/usr/bin/env python3
"""Writes a zip again so that the same files give the same bytes.

cpack's zip holds, besides each entry's date, its access and change times
(which every read of the files moves on) in an extra field, and its entries
in the order the file system lists them. Written again: the entries sorted
by name, each with its date and mode alone, compressed alike.

    same_zip.py ZIP
"""
import os
import sys
import zipfile


def main(path):
    with zipfile.ZipFile(path) as old:
        entries = [(info, old.read(info)) for info in old.infolist()]
    entries.sort(key=lambda e: e[0].filename)
    with zipfile.ZipFile(path + ".tmp", "w") as new:
        for info, data in entries:
            again = zipfile.ZipInfo(info.filename, date_time=info.date_time)
            again.external_attr = info.external_attr
            again.create_system = 3  # Unix, which the mode in external_attr is for
            again.compress_type = zipfile.ZIP_STORED if info.is_dir() else zipfile.ZIP_DEFLATED
            new.writestr(again, data, compresslevel=9)
    os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main(sys.argv[1])
