#!/usr/bin/python3
"""Reads a workbook with an independent reader (Debian's python3-xlrd) and prints what the
tests compare as JSON: every sheet's cells with their values and formats, merged cells,
column widths and hidden columns, row heights, the text of simple formulas (a function of cell
and area references, decoded from the FORMULA records of the stream as xlrd's compound-file
reader hands it out), and whatever xlrd warned about.

    /usr/bin/python3 xls_dump.py file.xls
"""
import io
import json
import sys

import struct

import xlrd
import xlrd.compdoc

FUNCTIONS = {0: "COUNT", 4: "SUM", 5: "AVERAGE", 6: "MIN", 7: "MAX"}


def column_name(c):
    name = ""
    c += 1
    while c:
        c, r = divmod(c - 1, 26)
        name = chr(65 + r) + name
    return name


def reference(row, col):
    return ("" if col & 0x4000 else "$") + column_name(col & 0xFF) + ("" if col & 0x8000 else "$") + str(row + 1)


def formula_text(rgce):
    stack, i = [], 0
    while i < len(rgce):
        token = rgce[i]
        i += 1
        if token in (0x24, 0x44, 0x64):
            row, col = struct.unpack_from("<HH", rgce, i)
            stack.append(reference(row, col))
            i += 4
        elif token in (0x25, 0x45, 0x65):
            r1, r2, c1, c2 = struct.unpack_from("<HHHH", rgce, i)
            stack.append(reference(r1, c1) + ":" + reference(r2, c2))
            i += 8
        elif token in (0x22, 0x42, 0x62):
            argc, func = struct.unpack_from("<BH", rgce, i)
            i += 3
            args = stack[len(stack) - argc:] if argc else []
            del stack[len(stack) - argc:]
            stack.append("%s(%s)" % (FUNCTIONS.get(func & 0x7FFF, "?"), ",".join(args)))
        elif token == 0x19:
            options = rgce[i]
            i += 3
            if options & 0x10:
                stack.append("SUM(%s)" % stack.pop())
            elif options & 0x04:
                return None
        else:
            return None
    return "=" + stack[-1] if len(stack) == 1 else None


def formulas_by_sheet(path):
    """The formulas of every worksheet, in the order of the worksheets' BOF records."""
    with open(path, "rb") as f:
        doc = xlrd.compdoc.CompDoc(f.read(), logfile=io.StringIO())
    stream = doc.get_named_stream("Workbook") or doc.get_named_stream("Book")
    sheets, current, at = [], None, 0
    while at + 4 <= len(stream):
        kind, size = struct.unpack_from("<HH", stream, at)
        data = stream[at + 4:at + 4 + size]
        at += 4 + size
        if kind == 0x0809:
            current = {} if struct.unpack_from("<H", data, 2)[0] == 0x10 else None
            if current is not None:
                sheets.append(current)
        elif kind == 0x0006 and current is not None:
            row, col = struct.unpack_from("<HH", data, 0)
            cce = struct.unpack_from("<H", data, 20)[0]
            text = formula_text(bytes(data[22:22 + cce]))
            current["%d,%d" % (row, col)] = text if text else "?"
    return sheets


log = io.StringIO()
book = xlrd.open_workbook(sys.argv[1], formatting_info=True, logfile=log)
result = {"sheets": [], "warnings": log.getvalue()}
formulas = formulas_by_sheet(sys.argv[1])
worksheets = 0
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
        "formulas": formulas[worksheets] if worksheets < len(formulas) else {},
    })
    worksheets += 1
json.dump(result, sys.stdout, ensure_ascii=False)
