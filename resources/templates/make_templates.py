#!/usr/bin/python3
"""Makes the exports' workbook templates from their readable description in templates.json,
with Debian's python3-xlwt. Run from this folder after changing the description and commit
the .xls files it writes:

    /usr/bin/python3 make_templates.py [output folder, this one by default]

Every template: the column headers bold, wrapped, centred and framed in the row the
description names, the columns as wide as it says, a bold title row where there is one,
the rows above the data frozen, landscape pages.
"""
import json
import os
import sys

import xlwt

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else HERE

title_style = xlwt.easyxf("font: bold on, height 280; align: vert centre")
header_style = xlwt.easyxf(
    "font: bold on; align: wrap on, vert centre, horiz centre;"
    " borders: left thin, right thin, top thin, bottom thin;"
    " pattern: pattern solid, fore_colour gray25")

with open(os.path.join(HERE, "templates.json"), encoding="utf-8") as f:
    description = json.load(f)

for name, t in description["templates"].items():
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet(t["sheet"])
    columns = t["columns"]
    if "title" in t:
        row = t["title"]["row"] - 1
        sheet.write_merge(row, row, 0, len(columns) - 1, t["title"]["text"], title_style)
        sheet.row(row).height_mismatch = True
        sheet.row(row).height = 20 * 24
    header = t["header_row"] - 1
    for col, (text, width) in enumerate(columns):
        sheet.write(header, col, text, header_style)
        sheet.col(col).width = 256 * width + 182
    sheet.row(header).height_mismatch = True
    sheet.row(header).height = 20 * 48
    sheet.set_panes_frozen(True)
    sheet.set_horz_split_pos(header + 1)
    sheet.set_remove_splits(True)
    sheet.set_portrait(False)
    book.save(os.path.join(OUT, name + ".xls"))
    print("wrote", name + ".xls")
