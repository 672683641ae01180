/* A host written in C that reaches the engine through its flat interface only: it opens a
 * dictionary, runs programs, reads their outputs as JSON and frees every buffer with qelc_free;
 * bad input (null or missing paths, damaged dictionaries, programs with errors) and handles that
 * are closed or were never handed out must give the failure value and let the host go on;
 * qelc_init may come from several threads, and again while others run, and after qelc_destroy
 * it starts the engine again. What the library prints on standard output, which the host sends
 * to a file of the scratch folder, must be the lines that qelc.h documents and nothing else.
 *
 *   qel_capi_host <census.dicx> <scratch folder>
 *
 * Prints each check that failed on standard error; the exit status is the number of them. */
#define _POSIX_C_SOURCE 200809L /* dup2, unsetenv */

#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "execution/qelc.h"

static int failures = 0;

#define CHECK(condition)                                                                  \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);       \
      ++failures;                                                                         \
    }                                                                                     \
  } while (0)

/* The diagnostics of the last run. */
static struct {
  int errors;
  int warnings;
  int firstCode;
  char firstText[512];
  uint64_t firstLine;
  int firstColumn;
  int lastKind;
} seen;

static void forget(void) { memset(&seen, 0, sizeof seen); }

static int onDiagnostic(int kind, int code, const char* text, uint64_t line, int column) {
  if (seen.errors + seen.warnings == 0) {
    seen.firstCode = code;
    snprintf(seen.firstText, sizeof seen.firstText, "%s", text);
    seen.firstLine = line;
    seen.firstColumn = column;
  }
  if (kind == 1) ++seen.errors;
  if (kind == 2) ++seen.warnings;
  seen.lastKind = kind;
  return 0;
}

static const char* inScratch(const char* scratch, const char* name) {
  static char path[4096];
  snprintf(path, sizeof path, "%s/%s", scratch, name);
  return path;
}

static void writeFile(const char* path, const char* text) {
  FILE* file = fopen(path, "wb");
  if (!file) {
    fprintf(stderr, "cannot write %s\n", path);
    ++failures;
    return;
  }
  fputs(text, file);
  fclose(file);
}

/* Standard output, sent to a file; `printed` reads it back. */
static FILE* printed = NULL;

static void captureStandardOutput(const char* scratch) {
  const char* path = inScratch(scratch, "stdout.txt");
  int file = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  fflush(stdout);
  if (file < 0 || dup2(file, STDOUT_FILENO) < 0) {
    fprintf(stderr, "cannot send standard output to %s\n", path);
    ++failures;
  }
  if (file >= 0) close(file);
  printed = fopen(path, "rb");
}

/* What reached standard output since the last call. */
static const char* newlyPrinted(void) {
  static char text[8192];
  size_t length = 0;
  fflush(stdout);
  if (printed) {
    length = fread(text, 1, sizeof text - 1, printed);
    clearerr(printed); /* read on from here next time */
  }
  text[length] = '\0';
  return text;
}

static void expectPrinted(int line, const char* expected) {
  const char* text = newlyPrinted();
  if (strcmp(text, expected) != 0) {
    fprintf(stderr, "%s:%d: standard output \"%s\", expected \"%s\"\n", __FILE__, line, text, expected);
    ++failures;
  }
}
#define CHECK_PRINTED(expected) expectPrinted(__LINE__, expected)

/* qelc_init's one line, in the logging library's format: "[date time] [info] Using log file: "
 * and the path of the engine's log file. */
static void expectStartUpLine(void) {
  const char* text = newlyPrinted();
  const char* message = strstr(text, "] [info] Using log file: ");
  const char* name = "/qelvora.log\n";
  size_t length = strlen(text);
  if (text[0] != '[' || !message || strchr(text, '\n') != text + length - 1 || length < strlen(name) ||
      strcmp(text + length - strlen(name), name) != 0) {
    fprintf(stderr, "%s:%d: standard output after qelc_init: \"%s\"\n", __FILE__, __LINE__, text);
    ++failures;
  }
}

/* qelc_init from several threads at once: the engine starts once (one start-up line), and every
 * call gives 0. */
static void* startEngine(void* answer) {
  *(int*)answer = qelc_init();
  return NULL;
}

static void startFromThreads(void) {
  enum { THREADS = 8 };
  pthread_t threads[THREADS];
  int answers[THREADS];
  int made[THREADS];
  for (int i = 0; i < THREADS; ++i) {
    answers[i] = -2;
    made[i] = pthread_create(&threads[i], NULL, startEngine, &answers[i]) == 0;
    CHECK(made[i]);
  }
  for (int i = 0; i < THREADS; ++i) {
    if (made[i]) pthread_join(threads[i], NULL);
    CHECK(answers[i] == 0);
  }
  expectStartUpLine();
}

/* Runs on a dictionary of its own while the main thread calls qelc_init again; the path back
 * when every run gave its table. */
static void* runWhileStarting(void* path) {
  TQelDictionary* dictionary = qelc_dictionary_open(path);
  int good = dictionary != NULL;
  for (int i = 0; good && i < 5; ++i) {
    TQelSession* session = qelc_run_program(dictionary, "TABLE t FREQUENCY P_SEX", NULL);
    char* text = NULL;
    int length = 0;
    good = session != NULL && qelc_session_output(session, 0, &text, &length) == 0;
    qelc_free(text);
    qelc_session_close(session);
  }
  qelc_dictionary_close(dictionary);
  return good ? path : NULL;
}

/* qelc_init again while other threads run: 0, and the engine is not started again. */
static void startAgainWhileRunning(const char* path) {
  enum { THREADS = 4 };
  pthread_t threads[THREADS];
  int made[THREADS];
  for (int i = 0; i < THREADS; ++i) made[i] = pthread_create(&threads[i], NULL, runWhileStarting, (void*)path) == 0;
  for (int i = 0; i < 20; ++i) CHECK(qelc_init() == 0);
  for (int i = 0; i < THREADS; ++i) {
    void* answer = NULL;
    CHECK(made[i]);
    if (made[i]) pthread_join(threads[i], &answer);
    CHECK(answer == path);
  }
  CHECK_PRINTED("");
}

/* Dictionaries that cannot be opened give NULL. */
static void badDictionaries(const char* scratch) {
  CHECK(qelc_dictionary_open(NULL) == NULL);
  CHECK(qelc_dictionary_open(inScratch(scratch, "missing.dicx")) == NULL);
  writeFile(inScratch(scratch, "damaged.dicx"), "<dictionary><entity><name>broken");
  CHECK(qelc_dictionary_open(inScratch(scratch, "damaged.dicx")) == NULL);
  writeFile(inScratch(scratch, "damaged.json"), "{\"root\": ");
  CHECK(qelc_dictionary_open(inScratch(scratch, "damaged.json")) == NULL);
  writeFile(inScratch(scratch, "damaged.qxdb"), "QXDB not a descriptor");
  CHECK(qelc_dictionary_open(inScratch(scratch, "damaged.qxdb")) == NULL);
  writeFile(inScratch(scratch, "dictionary.txt"), "text");
  CHECK(qelc_dictionary_open(inScratch(scratch, "dictionary.txt")) == NULL);
}

/* The dictionary's JSON text, written out and opened again as a JSON dictionary. */
static void jsonText(TQelDictionary* dictionary, const char* scratch) {
  char* json = qelc_dictionary_json(dictionary);
  CHECK(json != NULL && json[0] == '{' && strstr(json, "\"P_SEX\"") != NULL);
  if (!json) return;
  writeFile(inScratch(scratch, "census.json"), json);
  qelc_free(json);

  TQelDictionary* again = qelc_dictionary_open(inScratch(scratch, "census.json"));
  CHECK(again != NULL);
  if (!again) return;
  json = qelc_dictionary_json(again);
  CHECK(json != NULL && strstr(json, "\"P_SEX\"") != NULL);
  qelc_free(json);
  qelc_dictionary_close(again);
}

/* Programs that cannot run give NULL, after every error reached the callback. */
static void failedRuns(TQelDictionary* dictionary) {
  forget();
  CHECK(qelc_run_program(dictionary, "TABLE t FREQUENCY NO_SUCH_VARIABLE BY OTHER_VARIABLE", onDiagnostic) == NULL);
  CHECK_PRINTED("aaaaa\n");
  CHECK(seen.errors == 2 && seen.warnings == 0 && seen.lastKind == 1);
  CHECK(seen.firstCode == 9); /* SE_0100 */
  CHECK(strstr(seen.firstText, "variable [NO_SUCH_VARIABLE] not found") != NULL);
  CHECK(seen.firstLine == 1 && seen.firstColumn == 18);

  forget();
  CHECK(qelc_run_program(dictionary, "TABLE t FREQUENCY P_SEX BY", onDiagnostic) == NULL);
  CHECK(seen.errors >= 1);
  CHECK(qelc_run_program(dictionary, "TABLE t FREQUENCY NO_SUCH_VARIABLE", NULL) == NULL);
  CHECK_PRINTED("aaaaa\naaaaa\n");
  /* Failures other than compile errors. */
  CHECK(qelc_run_program(NULL, "TABLE t FREQUENCY P_SEX", onDiagnostic) == NULL);
  CHECK_PRINTED("bbbb\n");
  CHECK(qelc_run_program(dictionary, NULL, onDiagnostic) == NULL);
  CHECK_PRINTED("bbbb\n");
}

/* A program with a warning runs; its outputs are read in list order. */
static void outputs(TQelDictionary* dictionary) {
  static char sentinel[] = "untouched";
  char* text = NULL;
  int length = -1;

  forget();
  TQelSession* session = qelc_run_program(
      dictionary, "RUNDEF NOWEIGHT NOWEIGHT\nTABLE sexes FREQUENCY P_SEX\nTABLE rels FREQUENCY P_REL BY P_SEX",
      onDiagnostic);
  CHECK(session != NULL);
  CHECK(seen.errors == 0 && seen.warnings == 1 && seen.lastKind == 2);
  CHECK(seen.firstCode == 27 && seen.firstLine == 1 && seen.firstColumn == 16); /* SW_0720 */
  if (!session) return;

  CHECK(qelc_session_output(session, 0, &text, &length) == 0);
  CHECK(text != NULL && (int)strlen(text) == length && strstr(text, "sexes") != NULL);
  qelc_free(text);
  CHECK(qelc_session_output(session, 1, &text, &length) == 0);
  CHECK(text != NULL && (int)strlen(text) == length && strstr(text, "rels") != NULL);
  qelc_free(text);

  /* Out of range, or nowhere to store: nothing is stored. */
  text = sentinel;
  length = -7;
  CHECK(qelc_session_output(session, 2, &text, &length) == -1);
  CHECK(qelc_session_output(session, -1, &text, &length) == -1);
  CHECK(qelc_session_output(NULL, 0, &text, &length) == -1);
  CHECK(text == sentinel && length == -7);
  CHECK(qelc_session_output(session, 0, NULL, &length) == -1);
  CHECK(qelc_session_output(session, 0, &text, NULL) == -1);
  CHECK(text == sentinel && length == -7);
  qelc_session_close(session);

  /* Without a callback the run is the same. */
  session = qelc_run_program(dictionary, "TABLE t FREQUENCY P_SEX", NULL);
  CHECK(session != NULL);
  qelc_session_close(session);
  CHECK_PRINTED("");

  /* A selection written in the RUNDEF is printed as it is compiled, then an empty line. */
  session = qelc_run_program(dictionary, "RUNDEF SELECTION REGION = \"01\" TABLE t FREQUENCY P_SEX", NULL);
  CHECK(session != NULL);
  qelc_session_close(session);
  CHECK_PRINTED("REGION    : [01(true), ]\n\n");
}

/* Handles that are closed, or were never handed out, give the failure value; closing a
 * dictionary closes its open sessions, and only those. */
static void closedHandles(const char* path) {
  static char sentinel[] = "untouched";
  static const char* program = "RUNDEF NOWEIGHT TABLE t FREQUENCY P_SEX";
  char* text = sentinel;
  int length = -7;
  int notAHandle = 0;
  TQelDictionary* unknownDictionary = (TQelDictionary*)&notAHandle;
  TQelSession* unknownSession = (TQelSession*)&notAHandle;

  CHECK(qelc_dictionary_json(unknownDictionary) == NULL);
  CHECK(qelc_run_program(unknownDictionary, program, onDiagnostic) == NULL);
  CHECK_PRINTED("bbbb\n");
  CHECK(qelc_session_output(unknownSession, 0, &text, &length) == -1);
  qelc_session_close(unknownSession);
  qelc_dictionary_close(unknownDictionary);

  TQelDictionary* first = qelc_dictionary_open(path);
  TQelDictionary* second = qelc_dictionary_open(path);
  CHECK(first != NULL && second != NULL);
  if (!first || !second) return;
  TQelSession* closed = qelc_run_program(first, program, NULL);
  TQelSession* orphan = qelc_run_program(first, program, NULL);
  TQelSession* survivor = qelc_run_program(second, program, NULL);
  CHECK(closed != NULL && orphan != NULL && survivor != NULL);

  /* A handle of one kind is not a handle of the other. */
  CHECK(qelc_dictionary_json((TQelDictionary*)survivor) == NULL);
  CHECK(qelc_session_output((TQelSession*)first, 0, &text, &length) == -1);
  qelc_session_close((TQelSession*)first);
  qelc_dictionary_close((TQelDictionary*)survivor);

  /* A closed session, closed twice. */
  qelc_session_close(closed);
  CHECK(qelc_session_output(closed, 0, &text, &length) == -1);
  qelc_session_close(closed);

  /* The first dictionary closed with a session still open: the session goes with it. */
  qelc_dictionary_close(first);
  CHECK(qelc_dictionary_json(first) == NULL);
  CHECK(qelc_run_program(first, program, onDiagnostic) == NULL);
  CHECK_PRINTED("bbbb\n");
  CHECK(qelc_session_output(orphan, 0, &text, &length) == -1);
  qelc_session_close(orphan);
  qelc_dictionary_close(first);
  CHECK(text == sentinel && length == -7);

  /* The second dictionary and its session are untouched. */
  CHECK(qelc_session_output(survivor, 0, &text, &length) == 0);
  CHECK(text != sentinel && (int)strlen(text) == length);
  if (text != sentinel) qelc_free(text);
  text = qelc_dictionary_json(second);
  CHECK(text != NULL);
  qelc_free(text);
  qelc_dictionary_close(second); /* with `survivor` still open: nothing leaks */
}

/* The JSON text of a table of the sexes over the dictionary at `path`, under the disclosure
 * control the engine's start registers, with the time it was made left out; NULL when the
 * dictionary cannot be opened or the run fails. Freed with free. */
static char* sexesTable(const char* path) {
  TQelDictionary* dictionary = qelc_dictionary_open(path);
  TQelSession* session = dictionary ? qelc_run_program(dictionary, "RUNDEF SDC TABLE t FREQUENCY P_SEX", NULL) : NULL;
  char* text = NULL;
  int length = 0;
  char* copy = NULL;
  if (session && qelc_session_output(session, 0, &text, &length) == 0) {
    copy = malloc((size_t)length + 1);
    if (copy) {
      const char* date = strstr(text, "\"date\": \"");
      const char* end = date ? strchr(date + 9, '"') : NULL;
      if (date && end)
        sprintf(copy, "%.*s%s", (int)(date - text), text, end + 1);
      else
        strcpy(copy, text);
    }
    qelc_free(text);
  }
  qelc_session_close(session);
  qelc_dictionary_close(dictionary);
  return copy;
}

/* qelc_destroy, then qelc_init: the engine starts again, silently, and runs as it did. */
static void startAgainAfterDestroy(const char* path) {
  char* before = sexesTable(path);
  CHECK(before != NULL);
  CHECK(qelc_destroy() == 0);
  CHECK(qelc_init() == 0);
  CHECK_PRINTED("");
  char* after = sexesTable(path);
  CHECK(after != NULL && before != NULL && strcmp(after, before) == 0);
  free(before);
  free(after);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <census.dicx> <scratch folder>\n", argv[0]);
    return 100;
  }
  captureStandardOutput(argv[2]);
  unsetenv("SPDLOG_LEVEL"); /* a level above info would silence qelc_init's line */
  startFromThreads();
  CHECK(qelc_run_program1() == 0);
  qelc_dictionary_close(NULL);
  qelc_session_close(NULL);
  qelc_free(NULL);
  CHECK(qelc_dictionary_json(NULL) == NULL);
  badDictionaries(argv[2]);
  CHECK_PRINTED("");

  TQelDictionary* dictionary = qelc_dictionary_open(argv[1]);
  CHECK(dictionary != NULL);
  if (dictionary) {
    jsonText(dictionary, argv[2]);
    CHECK_PRINTED("");
    failedRuns(dictionary);
    outputs(dictionary);
    qelc_dictionary_close(dictionary);
  }
  closedHandles(argv[1]);
  startAgainWhileRunning(argv[1]);
  startAgainAfterDestroy(argv[1]);
  CHECK(qelc_destroy() == 0);
  CHECK_PRINTED("");
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures;
}
