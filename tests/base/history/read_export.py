"""Reads an exported run back with the spreadsheet readers people use and prints its
rows as JSON (ASCII only): read_export.py csv|xlsx FILE."""
import csv
import json
import sys


def read_csv(path):
    with open(path, newline="", encoding="utf-8-sig") as f:
        return {"rows": [row for row in csv.reader(f)]}


def read_xlsx(path):
    import openpyxl

    book = openpyxl.load_workbook(path)
    sheet = book.worksheets[0]
    rows = []
    for row in sheet.iter_rows():
        rows.append([{"type": cell.data_type, "value": cell.value} for cell in row])
    return {"sheets": book.sheetnames, "rows": rows}


def main():
    kind, path = sys.argv[1], sys.argv[2]
    result = read_csv(path) if kind == "csv" else read_xlsx(path)
    json.dump(result, sys.stdout, ensure_ascii=True)


if __name__ == "__main__":
    main()
