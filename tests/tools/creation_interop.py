"""Opens a created database with tools that share no code with the engine.

  creation_interop.py DESCRIPTOR KEY_B64 PLAIN_OUT

Decrypts the descriptor (the four bytes "QXDB", then a 16-byte IV field whose first 12 bytes
are the GCM nonce, the ciphertext and the 16-byte tag) with Python's `cryptography` into
PLAIN_OUT, for protoc to decode; reads every data file of its folder with pyarrow and the footer
key, and prints one JSON object: file name -> column name -> values.
"""
import base64
import json
import os
import sys

import pyarrow.parquet as pq
import pyarrow.parquet.encryption as pe
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def main():
    descriptor, key_b64, plain_out = sys.argv[1:4]
    key = base64.b64decode(key_b64)
    data = open(descriptor, "rb").read()
    if data[:4] != b"QXDB":
        sys.exit("not a descriptor")
    sealed = data[4:]
    with open(plain_out, "wb") as f:
        f.write(AESGCM(key).decrypt(sealed[:12], sealed[16:], None))
    folder = os.path.dirname(descriptor)
    props = pe.create_decryption_properties(footer_key=key)
    files = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".tsfx"):
            table = pq.ParquetFile(os.path.join(folder, name), decryption_properties=props).read()
            files[name] = table.to_pydict()
    print(json.dumps(files))


if __name__ == "__main__":
    main()
