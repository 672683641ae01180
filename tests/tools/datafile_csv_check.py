"""Compares a CSV export of an engine data file with the data file, read by pyarrow.

  datafile_csv_check.py DATA_FILE KEY_B64 CSV_FILE

Reads the CSV with Python's csv module and prints one JSON object: the header, the number of
rows, and the columns whose values differ from the data file's (each CSV text parsed by the
column's type).
"""
import base64
import csv
import json
import sys

import pyarrow as pa
import pyarrow.parquet as pq
import pyarrow.parquet.encryption as pe


def parse(text, arrow_type):
    if pa.types.is_integer(arrow_type):
        return int(text)
    if pa.types.is_floating(arrow_type):
        return float(text)
    if pa.types.is_boolean(arrow_type):
        return {"true": True, "false": False}[text]
    return text


def main():
    path, key_b64, csv_path = sys.argv[1:4]
    props = pe.create_decryption_properties(footer_key=base64.b64decode(key_b64))
    table = pq.ParquetFile(path, decryption_properties=props).read()
    with open(csv_path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    header, body = rows[0], rows[1:]
    differ = []
    for i, name in enumerate(header):
        arrow_type = table.schema.field(name).type
        if [parse(row[i], arrow_type) for row in body] != table.column(name).to_pylist():
            differ.append(name)
    print(json.dumps({"header": header, "rows": len(body), "differ": differ}))


if __name__ == "__main__":
    main()
