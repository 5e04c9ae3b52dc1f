#!/usr/bin/python3
"""Reads a workbook with an independent reader (Debian's python3-xlrd) and prints what the
tests compare as JSON: every sheet's cells with their values and formats, merged cells,
column widths and hidden columns, row heights, and whatever xlrd warned about.

    /usr/bin/python3 xls_dump.py file.xls
"""
import io
import json
import sys

import xlrd

log = io.StringIO()
book = xlrd.open_workbook(sys.argv[1], formatting_info=True, logfile=log)
result = {"sheets": [], "warnings": log.getvalue()}
for sheet in book.sheets():
    cells = {}
    for r in range(sheet.nrows):
        for c in range(sheet.ncols):
            cell = sheet.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_EMPTY:
                continue
            xf = book.xf_list[cell.xf_index]
            font = book.font_list[xf.font_index]
            fill = None
            if xf.background.fill_pattern == 1:
                rgb = book.colour_map.get(xf.background.pattern_colour_index)
                fill = "%02X%02X%02X" % rgb if rgb else None
            cells["%d,%d" % (r, c)] = {
                "type": cell.ctype,
                "value": cell.value,
                "bold": bool(font.bold) and font.weight >= 700,
                "wrap": bool(xf.alignment.text_wrapped),
                "formula_hidden": bool(xf.protection.formula_hidden),
                "fill": fill,
                "font": "%s %d" % (font.name, font.height),
                "format": book.format_map[xf.format_key].format_str,
                "borders": [xf.border.left_line_style, xf.border.right_line_style,
                            xf.border.top_line_style, xf.border.bottom_line_style],
            }
    result["sheets"].append({
        "name": sheet.name,
        "rows": sheet.nrows,
        "columns": sheet.ncols,
        "cells": cells,
        "merged": [list(m) for m in sheet.merged_cells],
        "widths": {str(c): i.width for c, i in sheet.colinfo_map.items()},
        "hidden": sorted(c for c, i in sheet.colinfo_map.items() if i.hidden),
        "heights": {str(r): i.height for r, i in sheet.rowinfo_map.items()},
    })
json.dump(result, sys.stdout, ensure_ascii=False)
