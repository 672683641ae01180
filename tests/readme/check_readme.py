"""Checks the README's examples against the tools: an example that does not run fails the test.

Every run is qxprocess over the sample database (generated as tools/run-sample.sh generates it),
from the classic and from the Parquet form.
- The first `vql` block of "Writing programs" must end with status 0 and print, after its run
  time, exactly the `text` block that follows (the byte-order marks of the printed tables left
  out).
- Every other `vql` block of the README must end with status 0, or with the status its opening
  line names, for both forms ("```vql status=3") or for one ("```vql census.dicx:status=3").
- A block whose opening line names a file ("```json file=selection.json") is written under that
  name into the folder the programs run in, before any run, for the programs that read it.
- Every example in the first column of the TABLE and DEFINE tables of "Writing programs" must
  run with status 0 in the smallest program that holds it. A TABLE example runs as
  "TABLE x example" after the example program (whose DEFINEs it may read) and the earlier tables
  `t`, `t1` and `t2` the README speaks of. A DEFINE example runs alone as
  "DEFINE ENTITY.X AS example", at the entity its row names ("(at PERSON)"), else at the first
  of the sample's entities, from the persons up, where it runs. A code span of one word in a row
  stands for the row's first example with that word in place of its first (`SUM OF P_INCOME`
  (`AVERAGE`, ...)).
- The `c` block of "A C host" must build and run as the `sh` block after it shows, in a folder
  of its own, printing a JSON table; so must the `cpp` block of "EXECUTE batches" (a batch host),
  printing a table its batch saved. The checkout's build and sample census in those commands
  stand for this build and the census generated here, their folder for a scratch folder.
- Every warning ("[SW_0180]") that an example prints must be named near it: a `vql` block's in the
  block or in the paragraph just before or after it, a TABLE or DEFINE example's in its row (a
  TABLE example's run counts the warnings beyond those of the program before it).
A failure names the example.
"""
import argparse
import os
import re
import subprocess
import sys

FORMS = ("census.dicx", "census.qxdb")
# The sample's entities from the persons up: where a DEFINE example without an entity is tried.
ENTITIES = ("PERSON", "HOUSEHOLD", "DWELLING", "MUNICIPALITY", "REGION")
# The earlier tables that the TABLE examples name (one dimension each).
EARLIER_TABLES = "TABLE t FREQUENCY P_LIT\nTABLE t1 FREQUENCY P_LIT\nTABLE t2 FREQUENCY P_LIT WEIGHT 1\n"
WARNING = re.compile(r"\[(SW_\d{4})\]")


def block_matches(text, language):
    """The fenced blocks of a language: group 1 the rest of the opening line, group 2 the body."""
    return list(re.finditer(r"^```" + language + r"([^\n]*)\n(.*?)^```$", text, re.S | re.M))


def blocks(text, language):
    """The fenced blocks of a language: (the rest of the opening line, the body)."""
    return [(m.group(1), m.group(2)) for m in block_matches(text, language)]


def near(text, match):
    """What speaks of a block: the block and the paragraphs just before and after it that are no
    other block."""
    before = text[:match.start()].rstrip("\n").rsplit("\n\n", 1)[-1]
    after = text[match.end():].lstrip("\n").split("\n\n", 1)[0]
    return "\n".join([p for p in (before, after) if not p.startswith("```") and not p.endswith("```")] +
                     [match.group(0)])


def warnings(out):
    """The warnings a run printed, once each, in order."""
    return list(dict.fromkeys(WARNING.findall(out)))


def section(text, heading, level):
    start = text.index("\n" + heading + "\n")
    end = re.compile(r"^#{1,%d} " % level, re.M).search(text, start + len(heading) + 2)
    return text[start:end.start() if end else len(text)]


def first_column_examples(table_section):
    """Each row's examples: the code spans of its first cell, with its note ("(at PERSON)") and
    the row."""
    rows = []
    for line in table_section.splitlines():
        if not line.startswith("| "):
            continue
        cell = line.split(" | ")[0][2:]
        spans = re.findall(r"`([^`]+)`", cell)
        if not spans:
            continue
        rest = spans[0].partition(" ")[2]
        examples = [spans[0]] + [s if " " in s or not rest else s + " " + rest for s in spans[1:]]
        at = re.search(r"\(at ([A-Z_]+)\)", cell)
        rows.append((examples, at.group(1) if at else None, line))
    return rows


class Runner:
    def __init__(self, args):
        self.args = args
        self.scratch = os.path.join(args.scratch, "readme")
        self.census = os.path.join(self.scratch, "census")
        self.env = dict(os.environ, LC_ALL="C.UTF-8")
        self.failures = []
        self.count = 0
        self.prelude_warnings = {}  # (prelude, form) -> the warnings its run printed
        os.makedirs(self.scratch, exist_ok=True)
        if not os.path.exists(os.path.join(self.census, "census.qxdb")):
            subprocess.run([args.generator, "--out", self.census, "--persons", "20000", "--regions", "3",
                            "--municipalities", "12", "--seed", "1"], check=True, stdout=subprocess.DEVNULL)

    def run(self, program, form):
        """qxprocess over the program text: (status, standard output)."""
        self.count += 1
        program_file = os.path.join(self.scratch, "program.vql")
        with open(program_file, "w", encoding="utf-8") as f:
            f.write(program)
        run = subprocess.run([self.args.qxprocess, "-d", os.path.join(self.census, form), "-p", program_file],
                             cwd=self.scratch, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return run.returncode, run.stdout.decode("utf-8", "replace").replace("\ufeff", "")

    def fail(self, what, status, out):
        # What the run said, past the banner and the engine information (its last lines list the
        # exporters, indented).
        lines = out.split("\nExporters\n", 1)[-1].splitlines()
        while lines and lines[0].startswith("  "):
            lines.pop(0)
        said = "\n".join(line for line in lines if line.strip())
        self.failures.append(f"{what}: status {status}\n{said}")

    def unnamed(self, what, out, named, known=()):
        """Fails for each warning the run printed that the text `named` does not name, those in
        `known` aside."""
        for code in warnings(out):
            if code not in known and not re.search(r"\b" + code + r"\b", named):
                self.failures.append(f"{what} prints warning {code}, which the README does not name near it")

    def example_program(self, program, listing, named):
        for form in FORMS:
            status, out = self.run(program, form)
            tables = out.split("\nTime running vql program: ", 1)[-1].split("\n", 1)[-1]
            if status != 0 or tables != listing:
                self.failures.append(f"the example program of Writing programs, {form}: status {status}; printed "
                                     f"after the run time:\n{tables}\nthe README lists:\n{listing}")
            self.unnamed(f"the example program of Writing programs, {form},", out, named)

    def write_files(self, text):
        """Writes the blocks that name a file into the folder the programs run in."""
        for opening, body in blocks(text, r"\w*"):
            name = re.search(r"\bfile=(\S+)", opening)
            if not name:
                continue
            if os.path.basename(name.group(1)) != name.group(1):
                self.failures.append(f"the file block {name.group(1)}: it names a plain file, without a folder")
                continue
            with open(os.path.join(self.scratch, name.group(1)), "w", encoding="utf-8") as f:
                f.write(body)

    def block(self, number, opening, program, named):
        both = re.search(r"(?<!:)\bstatus=(\d+)", opening)
        wanted = dict.fromkeys(FORMS, int(both.group(1)) if both else 0)
        for form, status in re.findall(r"(\S+):status=(\d+)", opening):
            if form not in wanted:
                self.failures.append(f"vql block {number} of the README names the status of {form}, no form of "
                                     f"the sample database ({', '.join(FORMS)})")
            wanted[form] = int(status)
        for form in FORMS:
            status, out = self.run(program, form)
            if status != wanted[form]:
                self.fail(f"vql block {number} of the README, {form} (status {wanted[form]} wanted)", status, out)
            self.unnamed(f"vql block {number} of the README, {form},", out, named)

    def table_example(self, prelude, example, named):
        for form in FORMS:
            if (prelude, form) not in self.prelude_warnings:
                self.prelude_warnings[prelude, form] = warnings(self.run(prelude + EARLIER_TABLES, form)[1])
            status, out = self.run(prelude + EARLIER_TABLES + "TABLE x " + example + "\n", form)
            if status != 0:
                self.fail(f"TABLE example `{example}`, {form}", status, out)
            self.unnamed(f"TABLE example `{example}`, {form},", out, named, self.prelude_warnings[prelude, form])

    def define_example(self, example, at, named):
        tried = []
        for entity in [at] if at else ENTITIES:
            program = f"DEFINE {entity}.X AS {example}\n"
            status, out = self.run(program, FORMS[0])
            if status == 0:
                self.unnamed(f"DEFINE example `{example}` at {entity}, {FORMS[0]},", out, named)
                status, out = self.run(program, FORMS[1])
                if status != 0:
                    self.fail(f"DEFINE example `{example}` at {entity}, {FORMS[1]}", status, out)
                self.unnamed(f"DEFINE example `{example}` at {entity}, {FORMS[1]},", out, named)
                return
            tried.append((entity, status, out))
        entity, status, out = tried[0]
        self.fail(f"DEFINE example `{example}` at {', '.join(t[0] for t in tried)} (shown: {entity})", status, out)

    def host(self, what, file, source, commands, compiler, printed):
        """Builds and runs a host (its source `file`) as the commands show, the checkout's paths mapped
        to this build and the `compiler` command, (name, this build's), to this build's; it must
        print the text `printed`."""
        folder = re.search(r"mkdir -p (\S+)", commands)
        home = os.path.join(self.scratch, os.path.splitext(file)[0] + "_host")
        substitutions = [
            ('"$QEL/build/sample/census', '"' + self.census),
            ("$QEL/build", self.args.build),
            (folder.group(1) if folder else "mkdir -p FOLDER", home),
            (f"\n{compiler[0]} ", f"\n{compiler[1]} -Wall -Werror "),
        ]
        commands = "\n" + commands
        for old, new in substitutions:
            if old not in commands:
                self.failures.append(f"{what}'s commands no longer hold {old!r}: check_readme.py maps it")
                return
            commands = commands.replace(old, new)
        os.makedirs(home, exist_ok=True)
        with open(os.path.join(home, file), "w", encoding="utf-8") as f:
            f.write(source)
        self.count += 1
        run = subprocess.run(["bash", "-e", "-c", commands], cwd=self.args.checkout, env=self.env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = run.stdout.decode("utf-8", "replace")
        if run.returncode != 0 or printed not in out:
            self.failures.append(f"{what}: status {run.returncode}; printed:\n{out}")


def main():
    parser = argparse.ArgumentParser()
    for option in ("readme", "checkout", "build", "qxprocess", "generator", "cc", "cxx", "scratch"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()

    text = open(args.readme, encoding="utf-8").read()
    writing = section(text, "## Writing programs", 2)
    runner = Runner(args)
    runner.write_files(text)

    (_, program), listing = blocks(writing, "vql")[0], blocks(writing, "text")[0][1]
    for number, match in enumerate(block_matches(text, "vql"), start=1):
        if match.group(2) == program:
            runner.example_program(program, listing, near(text, match))
        else:
            runner.block(number, match.group(1), match.group(2), near(text, match))
    for examples, _, row in first_column_examples(section(writing, "### TABLE", 3)):
        for example in examples:
            runner.table_example(program, example, row)
    for examples, at, row in first_column_examples(section(writing, "### DEFINE", 3)):
        for example in examples:
            runner.define_example(example, at, row)
    host_section = section(writing, "### A C host", 3)
    sources, commands = blocks(host_section, "c"), blocks(host_section, "sh")
    if sources and commands:
        runner.host("the C host", "host.c", sources[0][1], commands[0][1], ("cc", args.cc), '"P_SEX"')
    else:
        runner.failures.append("the C host: no `c` block with an `sh` block of the commands that build and run it")
    batch_section = section(text, "## EXECUTE batches", 2)
    sources, commands = blocks(batch_section, "cpp"), blocks(batch_section, "sh")
    if sources and commands:
        runner.host("the batch host", "batch.cpp", sources[0][1], commands[0][1], ("c++", args.cxx), '"PERSON.P_LIT')
    else:
        runner.failures.append("the batch host: no `cpp` block with an `sh` block of the commands that build and "
                               "run it")

    for failure in runner.failures:
        print(failure + "\n", file=sys.stderr)
    print(f"{runner.count} runs, {len(runner.failures)} failed", file=sys.stderr)
    return 1 if runner.failures else 0


if __name__ == "__main__":
    sys.exit(main())
