"""The engine against DuckDB on the same generated census, side by side in one run.

  versus_duckdb.py --build BUILD [--persons N] [--rounds R] [--core C] [--data DIR]
                   [--regions R --municipalities M]

Steps (bench/versus_duckdb.sh sets up, builds and calls this):
  1. the census of N persons (seed 11) in both forms, made by qel_gen_census on two threads and
     kept in DIR/census_<N> (the folder the engine's benchmarks use);
  2. its persons and households exported to plain Parquet by qel_plain_census, each row with its
     household number, region and municipality (DIR/census_<N>/plain);
  3. every query checked: the engine's cells (qel_program_cells, both forms) must equal DuckDB's
     (one thread and all threads): the same cells, counts exactly, sums to 1e-9 relative. The
     script stops with the differing cells otherwise, before any time is taken;
  4. R rounds: each query in turn through qxprocess on one core (taskset) from the classic and
     the Parquet form, then DuckDB with one thread (on the same core) and with all threads;
  5. one table: minimum and median seconds of each, and the ratios engine / DuckDB.

Engine times are qxprocess's own compile and run times (the dictionary is opened before);
DuckDB's are the query's, on an open connection with views over the plain Parquet files. Both
read their files on every run (from the page cache after the check).
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

import duckdb

SEED = 11
MISSING_AGE = 127  # P_AGE's missing code


@dataclass
class Table:
    """One table of a query: the engine's table name, and how DuckDB's rows give its cells."""
    name: str
    keys: int            # leading columns of DuckDB's rows that are the cell's categories
    value: int           # column of the cell's value
    exact: bool          # a count (compared exactly) or a sum (to 1e-9 relative)


@dataclass
class Query:
    name: str
    label: str
    vql: str
    sql: str
    tables: list = field(default_factory=list)


def median_sql(group):
    """The engine's median of grouped values, weighted: each distinct value closes a class whose
    lower end is the value before it (0 for the first); the median is interpolated inside the
    class where the cumulative weight passes half the total, or is the mean of the value that
    reaches exactly half and the next one."""
    return f"""
WITH f AS (SELECT {group} AS g, p_income AS v, sum(p_weight) AS w
           FROM person WHERE p_income >= 0 GROUP BY ALL),
c AS (SELECT g, v, w,
             sum(w) OVER (PARTITION BY g ORDER BY v ROWS UNBOUNDED PRECEDING) AS cum,
             sum(w) OVER (PARTITION BY g) * 0.5 AS half,
             coalesce(lag(v) OVER (PARTITION BY g ORDER BY v), 0) AS prev,
             lead(v) OVER (PARTITION BY g ORDER BY v) AS next
      FROM f)
SELECT g, arg_min(CASE WHEN cum = half THEN coalesce((v + next) * 0.5, v)
                       ELSE (1 - (half - (cum - w)) / w) * prev + (half - (cum - w)) / w * v END, v)
FROM c WHERE cum >= half GROUP BY g"""


def queries(selected_regions, selected_municipalities):
    regions = ", ".join(f'"{c}"' for c in selected_regions)
    municipalities = ", ".join(f'"{c}"' for c in selected_municipalities)
    sql_regions = ", ".join(f"'{c}'" for c in selected_regions)
    sql_municipalities = ", ".join(f"'{c}'" for c in selected_municipalities)
    return [
        Query("frequency", "weighted frequency of age",
              "TABLE f FREQUENCY P_AGE",
              f"SELECT p_age, sum(p_weight) FROM person WHERE p_age <> {MISSING_AGE} GROUP BY p_age",
              [Table("f", 1, 1, False)]),
        Query("cross_table", "weighted age x sex",
              "TABLE x FREQUENCY P_AGE BY P_SEX",
              f"SELECT p_age, p_sex, sum(p_weight) FROM person WHERE p_age <> {MISSING_AGE} GROUP BY ALL",
              [Table("x", 2, 2, False)]),
        # Unweighted, so that DuckDB needs no join for the households' weights.
        Query("households", "household COUNT and SUM, by size",
              "RUNDEF NOWEIGHT\n"
              "DEFINE HOUSEHOLD.NP COUNT PERSON\n"
              "DEFINE HOUSEHOLD.INC SUM OF P_INCOME\n"
              "TABLE h FREQUENCY NP\n"
              "TABLE s SUM OF INC BY NP",
              "SELECT np, count(*), sum(inc) FROM ("
              " SELECT household, count(*) AS np, sum(p_income) FILTER (WHERE p_income >= 0) AS inc"
              " FROM person GROUP BY household) GROUP BY np",
              [Table("h", 1, 1, True), Table("s", 1, 2, True)]),
        Query("median", "weighted MEDIAN of income by region",
              "TABLE m MEDIAN OF P_INCOME BY REG_CODE",
              median_sql("region"),
              [Table("m", 1, 1, False)]),
        # A filter reads the raw value: a missing age (127) is above 30 on both sides.
        Query("filtered", "weighted relationship, age > 30",
              "TABLE g FREQUENCY P_REL FILTER P_AGE > 30",
              "SELECT p_rel, sum(p_weight) FROM person WHERE p_age > 30 GROUP BY p_rel",
              [Table("g", 1, 1, False)]),
        Query("selection", "selection run, age x sex",
              f"RUNDEF SELECTION REGION IN ({regions}) OR MUNICIPALITY IN ({municipalities})\n"
              "TABLE s FREQUENCY P_AGE BY P_SEX",
              f"SELECT p_age, p_sex, sum(p_weight) FROM person"
              f" WHERE (region IN ({sql_regions}) OR municipality IN ({sql_municipalities}))"
              f" AND p_age <> {MISSING_AGE} GROUP BY ALL",
              [Table("s", 2, 2, False)]),
    ]


class Failure(Exception):
    pass


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise Failure(f"{' '.join(map(str, command))} failed ({result.returncode}):\n"
                      f"{result.stdout[-2000:]}{result.stderr[-2000:]}")
    return result.stdout


def sql_text(path):
    return "'" + str(path).replace("'", "''") + "'"


# --- data ---

def census(build, data, persons, regions, municipalities):
    """The census folder, generated unless a finished one is there."""
    name = f"census_{persons}" + (f"_r{regions}_m{municipalities}" if regions else "")
    folder = data / name
    if not (folder / "done").exists():
        print(f"generating {folder} ...", flush=True)
        command = [build / "bin/qel_gen_census", "--out", folder, "--persons", str(persons),
                   "--seed", str(SEED), "--threads", "2"]
        if regions:
            command += ["--regions", str(regions), "--municipalities", str(municipalities)]
        print(run(command), end="", flush=True)
        (folder / "done").write_text("ok\n")
    plain = folder / "plain"
    if not (plain / "done").exists():
        print(f"exporting {plain} ...", flush=True)
        started = time.monotonic()
        run([build / "bin/qel_plain_census", folder / "census.qxdb", plain])
        (plain / "done").write_text("ok\n")
        print(f"  {time.monotonic() - started:.1f} s", flush=True)
    return folder


def selection_codes(con):
    """Every fourth region from the second, and the first two municipalities of the first region;
    codes are digits (they go into program and query texts)."""
    regions = [r for (r,) in con.execute("SELECT DISTINCT region FROM household ORDER BY region").fetchall()]
    first = [m for (m,) in con.execute(
        "SELECT DISTINCT municipality FROM household WHERE region = ? ORDER BY municipality LIMIT 2",
        [regions[0]]).fetchall()]
    chosen = regions[1::4] or regions[:1]
    for code in chosen + first:
        if not re.fullmatch(r"[0-9]{1,8}", code):
            raise Failure(f"unexpected area code {code!r}")
    return chosen, first


# --- the engine ---

def engine_cells(build, dictionary, program):
    """The value cells of every table (paths without a total, not-applicable or missing branch)."""
    out = run([build / "bin/qel_program_cells", dictionary, program])
    document = json.loads(out.strip().splitlines()[-1])  # the engine may print before it
    return {name: {tuple(keys): value for keys, value, special in cells if not special}
            for name, cells in document["tables"].items()}


TIME_LINES = re.compile(r"Time (compiling|running) vql program: ([0-9.eE+-]+)")


def engine_seconds(build, dictionary, program, core):
    out = run(["taskset", "-c", str(core), build / "bin/qxprocess", "-d", dictionary, "-p", program])
    times = dict(TIME_LINES.findall(out))
    if set(times) != {"compiling", "running"}:
        raise Failure(f"qxprocess printed no times for {program}:\n{out[-2000:]}")
    return float(times["compiling"]) + float(times["running"])


# --- DuckDB ---

class DuckDB:
    def __init__(self, plain, core):
        self.con = duckdb.connect()
        self.core = core
        self.all_cpus = os.sched_getaffinity(0)
        self.threads = len(self.all_cpus)
        self.con.execute(f"CREATE VIEW person AS SELECT * FROM read_parquet({sql_text(plain / 'person.parquet')})")
        self.con.execute(f"CREATE VIEW household AS SELECT * FROM read_parquet({sql_text(plain / 'household.parquet')})")

    def configure(self, one_thread):
        # Worker threads take the affinity of the thread that starts them: set it first.
        os.sched_setaffinity(0, self.all_cpus)
        self.con.execute(f"SET threads = {1 if one_thread else self.threads}")
        if one_thread:
            os.sched_setaffinity(0, {self.core})

    def query(self, sql, one_thread):
        self.configure(one_thread)
        try:
            started = time.perf_counter()
            rows = self.con.execute(sql).fetchall()
            return time.perf_counter() - started, rows
        finally:
            os.sched_setaffinity(0, self.all_cpus)


def duck_cells(query, rows):
    cells = {}
    for table in query.tables:
        cells[table.name] = {tuple(row[:table.keys]): row[table.value]
                             for row in rows if row[table.value] is not None}
    return cells


# --- the check ---

def normal_key(key):
    return tuple(int(k) if isinstance(k, (int, float)) and not isinstance(k, bool) and float(k).is_integer()
                 else k for k in key)


def compare(query, expected, actual, what):
    """Differences between DuckDB's cells and the engine's, as text lines."""
    problems = []
    for table in query.tables:
        want = {normal_key(k): v for k, v in expected[table.name].items()}
        got = {normal_key(k): v for k, v in actual.get(table.name, {}).items()}
        for key in sorted(set(want) | set(got), key=repr):
            if key not in got:
                problems.append(f"{what} table {table.name} [{key}]: no cell, DuckDB has {want[key]}")
            elif key not in want:
                problems.append(f"{what} table {table.name} [{key}] = {got[key]}: DuckDB has no such row")
            else:
                a, b = float(got[key]), float(want[key])
                same = a == b if table.exact else abs(a - b) <= 1e-9 * max(abs(a), abs(b))
                if not same:
                    problems.append(f"{what} table {table.name} [{key}] = {a!r}, DuckDB has {b!r}")
    return problems


def check(args, folder, duck, programs, all_queries):
    problems = []
    for query in all_queries:
        _, one = duck.query(query.sql, True)
        _, many = duck.query(query.sql, False)
        expected = duck_cells(query, one)
        cells = sum(len(v) for v in expected.values())
        if cells == 0:
            problems.append(f"{query.name}: DuckDB gave no cells")
        problems += compare(query, expected, duck_cells(query, many), "DuckDB all threads:")
        for form, dictionary in (("classic", folder / "census.dicx"), ("Parquet", folder / "census.qxdb")):
            problems += compare(query, expected, engine_cells(args.build, dictionary, programs[query.name]),
                                f"{query.name}, engine {form}:")
        print(f"  {query.name}: {cells} cells equal", flush=True)
    if problems:
        raise Failure("the engine's cells differ from DuckDB's:\n  " + "\n  ".join(problems[:50]))


# --- the table ---

def seconds(values):
    return f"{min(values):.3f} / {statistics.median(values):.3f}"


def ratio(a, b):
    return f"{statistics.median(a) / statistics.median(b):.2f}"


def report(all_queries, times, threads):
    head = ["query", "engine classic", "engine Parquet", "DuckDB 1 thread", f"DuckDB {threads} threads",
            "classic / DuckDB 1", "Parquet / DuckDB 1", "Parquet / DuckDB all"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for q in all_queries:
        t = times[q.name]
        lines.append("| " + " | ".join([
            q.label, seconds(t["classic"]), seconds(t["parquet"]), seconds(t["duck1"]), seconds(t["duckN"]),
            ratio(t["classic"], t["duck1"]), ratio(t["parquet"], t["duck1"]), ratio(t["parquet"], t["duckN"])]) + " |")
    return "\n".join(lines)


def goals(times, persons):
    """The goals on medians; the frequency's (1.0 s for 50 M persons) as a rate, for any size."""
    med = {name: {k: statistics.median(v) for k, v in t.items()} for name, t in times.items()}
    rate = persons / med["frequency"]["classic"] / 1e6
    rows = [
        ("weighted frequency from classic data at 50 M persons/s or more (1.0 s for 50 M)",
         rate >= 50, f"{rate:.1f} M persons/s"),
        ("weighted age x sex from Parquet within 3x of DuckDB 1 thread",
         med["cross_table"]["parquet"] <= 3 * med["cross_table"]["duck1"],
         f"{med['cross_table']['parquet'] / med['cross_table']['duck1']:.2f}x"),
        ("household aggregates faster than DuckDB 1 thread (both forms)",
         max(med["households"]["classic"], med["households"]["parquet"]) < med["households"]["duck1"],
         f"{med['households']['classic'] / med['households']['duck1']:.2f}x classic, "
         f"{med['households']['parquet'] / med['households']['duck1']:.2f}x Parquet"),
        ("MEDIAN by region at least as fast as DuckDB 1 thread (both forms)",
         max(med["median"]["classic"], med["median"]["parquet"]) <= med["median"]["duck1"],
         f"{med['median']['classic'] / med['median']['duck1']:.2f}x classic, "
         f"{med['median']['parquet'] / med['median']['duck1']:.2f}x Parquet"),
    ]
    return "\n".join(f"- {'met' if ok else 'MISSED'}: {text} ({value})" for text, ok, value in rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, required=True, help="the engine's build folder")
    parser.add_argument("--persons", type=int, default=10_000_000)
    parser.add_argument("--rounds", type=int, default=3, help="timed runs of each query and system")
    parser.add_argument("--core", type=int, default=None, help="the one core (the last one by default)")
    parser.add_argument("--data", type=Path, default=None, help="data folder (BUILD/bench-data by default)")
    parser.add_argument("--regions", type=int, default=0, help="regions of the census (0: from the size)")
    parser.add_argument("--municipalities", type=int, default=0)
    args = parser.parse_args()
    if args.persons < 1 or args.rounds < 1:
        parser.error("--persons and --rounds must be positive")
    if bool(args.regions) != bool(args.municipalities):
        parser.error("--regions and --municipalities go together")
    args.build = args.build.resolve()
    data = (args.data or args.build / "bench-data").resolve()
    core = args.core if args.core is not None else max(os.sched_getaffinity(0))

    folder = census(args.build, data, args.persons, args.regions, args.municipalities)
    duck = DuckDB(folder / "plain", core)
    persons, households = duck.con.execute(
        "SELECT (SELECT count(*) FROM person), (SELECT count(*) FROM household)").fetchone()
    all_queries = queries(*selection_codes(duck.con))

    with tempfile.TemporaryDirectory(prefix="versus_duckdb_") as work:
        programs = {}
        for q in all_queries:
            programs[q.name] = Path(work) / f"{q.name}.vql"
            programs[q.name].write_text(q.vql + "\n")

        print(f"checking the cells of {len(all_queries)} queries ...", flush=True)
        check(args, folder, duck, programs, all_queries)

        load_before = os.getloadavg()
        times = {q.name: {"classic": [], "parquet": [], "duck1": [], "duckN": []} for q in all_queries}
        for r in range(args.rounds):
            print(f"round {r + 1} of {args.rounds} ...", flush=True)
            for q in all_queries:
                t = times[q.name]
                t["classic"].append(engine_seconds(args.build, folder / "census.dicx", programs[q.name], core))
                t["parquet"].append(engine_seconds(args.build, folder / "census.qxdb", programs[q.name], core))
                t["duck1"].append(duck.query(q.sql, True)[0])
                t["duckN"].append(duck.query(q.sql, False)[0])
        load_after = os.getloadavg()

    print()
    print(f"{persons:,} persons in {households:,} households; seconds, minimum / median of {args.rounds} "
          f"runs; engine and DuckDB 1 thread on core {core}; DuckDB {duckdb.__version__}; "
          f"load average {load_before[0]:.1f} before, {load_after[0]:.1f} after "
          f"({len(os.sched_getaffinity(0))} cores)")
    print()
    print(report(all_queries, times, duck.threads))
    print()
    print(goals(times, persons))


if __name__ == "__main__":
    try:
        main()
    except Failure as e:
        print(f"versus_duckdb: {e}", file=sys.stderr)
        sys.exit(1)
