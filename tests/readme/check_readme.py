"""Checks the README's "Writing programs" section against the tools.

Its first `vql` block is run by qxprocess over the sample database (generated as
tools/run-sample.sh generates it), from the classic and from the Parquet form: each run must end
with status 0 and print, after its run time, exactly the `text` block that follows (the
byte-order marks of the printed tables left out). Its `c` block must compile against the engine
library and run over the sample database with status 0, printing a JSON table.
"""
import argparse
import os
import re
import subprocess
import sys


def blocks(section, language):
    return re.findall(r"^```" + language + r"\n(.*?)^```$", section, re.S | re.M)


def main():
    parser = argparse.ArgumentParser()
    for option in ("readme", "qxprocess", "generator", "cc", "include", "lib", "scratch"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()

    text = open(args.readme, encoding="utf-8").read()
    start = text.index("## Writing programs")
    end = text.find("\n## ", start + 1)
    section = text[start:end if end >= 0 else len(text)]
    program, expected, host = blocks(section, "vql")[0], blocks(section, "text")[0], blocks(section, "c")[0]

    scratch = os.path.join(args.scratch, "readme")
    census = os.path.join(scratch, "census")
    os.makedirs(scratch, exist_ok=True)
    if not os.path.exists(os.path.join(census, "census.qxdb")):
        subprocess.run([args.generator, "--out", census, "--persons", "20000", "--regions", "3",
                        "--municipalities", "12", "--seed", "1"], check=True, stdout=subprocess.DEVNULL)
    program_file = os.path.join(scratch, "program.vql")
    with open(program_file, "w", encoding="utf-8") as f:
        f.write(program)

    failures = 0
    env = dict(os.environ, LC_ALL="C.UTF-8")
    for dictionary in ("census.dicx", "census.qxdb"):
        run = subprocess.run([args.qxprocess, "-d", os.path.join(census, dictionary), "-p", program_file],
                             cwd=scratch, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out = run.stdout.decode("utf-8").replace("\ufeff", "")
        tables = out.split("\nTime running vql program: ", 1)[-1].split("\n", 1)[-1]
        if run.returncode != 0 or tables != expected:
            failures += 1
            print(f"{dictionary}: status {run.returncode}; printed after the run time:\n{tables}\n"
                  f"the README lists:\n{expected}", file=sys.stderr)

    host_source = os.path.join(scratch, "host.c")
    host_program = os.path.join(scratch, "host")
    with open(host_source, "w", encoding="utf-8") as f:
        f.write(host)
    subprocess.run([args.cc, "-std=c99", "-Wall", "-Werror", "-I", args.include, host_source, "-L", args.lib,
                    "-lqelengine", "-Wl,-rpath," + args.lib, "-o", host_program], check=True)
    run = subprocess.run([host_program, os.path.join(census, "census.dicx")], cwd=scratch, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if run.returncode != 0 or b'"P_SEX"' not in run.stdout:
        failures += 1
        print(f"host: status {run.returncode}; printed:\n{run.stdout.decode('utf-8', 'replace')}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
