/* The engine's flat interface, for C hosts and bindings of other languages.
 *
 * Usual order: qelc_init; qelc_dictionary_open; qelc_run_program (each run makes a new session);
 * qelc_session_output for each output; qelc_free on every text handed out; qelc_session_close;
 * qelc_dictionary_close; qelc_destroy. Closing a dictionary closes its open sessions first.
 *
 * No call lets an error escape: a failure gives the call's failure value (NULL, or -1 for the
 * calls that return an int) and the host goes on. Every call checks its handle against those
 * handed out and not yet closed: NULL, a closed handle or one never handed out gives the failure
 * value, and the close calls ignore it. A handle is a number, not the address of an object, and
 * no number is handed out twice in a process: a closed handle stays closed. Every text the engine
 * hands out is released with qelc_free.
 *
 * Threads: any thread may call. The calls that use one dictionary (on it, or on one of its
 * sessions) run one at a time: a second thread waits until the call in hand returns, and each
 * result is the one a single thread would get. Calls on different dictionaries run in parallel,
 * so a host that wants parallel runs opens a dictionary per thread. A call runs on the caller's
 * thread, and the diagnostic callback is called on it. A call made from inside the callback never
 * waits for a dictionary: on the dictionary of that run, or on a dictionary that a call on another
 * thread holds (or on one of their sessions), it gives its failure value, and a close does nothing
 * (the handle stays open: the host closes it once the callback has returned); on a dictionary that
 * no call holds it goes ahead.
 *
 * Standard output: the library writes there only the lines given with qelc_init and
 * qelc_run_program below. */
#ifndef QEL_EXECUTION_QELC_H
#define QEL_EXECUTION_QELC_H

#include <stdint.h>

#ifdef __cplusplus
class TQelDictionary;
class TQelSession;
extern "C" {
#else
typedef struct TQelDictionary TQelDictionary; /* opaque */
typedef struct TQelSession TQelSession;       /* opaque */
#endif

/* A diagnostic of the compiler, as it is reported: kind 1 error, 2 warning; code the engine's
 * error or warning number; text UTF-8, valid only during the call; line from 1, column from 0.
 * The result is ignored. */
typedef int (*qelc_diagnostic_callback)(int kind, int code, const char* text, uint64_t line, int column);

/* Starts the engine with the default configuration; 0, or -1 when start-up failed. Any thread
 * may call it, more than once: the first call starts the engine, and any later call, or one made
 * while that start is under way, waits for the start and gives 0 without starting again (after a
 * failed start the next call tries again). The first start-up of a process prints one line on
 * standard output, in the logging library's format: "[date time] [info] Using log file: " and
 * the path of the engine's log file (qelvora.log in the folder qelvora of the temporary folder).
 * SPDLOG_LEVEL=off in the environment, or any level above info, silences it. */
int qelc_init(void);
/* Stops the engine; 0, or -1 on failure. It comes last: no other call may run on any thread
 * while it does, nor after it but a new qelc_init, which starts the engine again. */
int qelc_destroy(void);

/* Opens a dictionary file (".dicx", ".json" or ".qxdb"); NULL for a null path, a missing or
 * damaged file or an unknown extension. The host owns the result until qelc_dictionary_close. */
TQelDictionary* qelc_dictionary_open(const char* path);
/* Frees a dictionary of qelc_dictionary_open, after closing every session still open on it (a
 * later call on such a session gives its failure value); NULL, or a handle that is not open, is
 * ignored. Called from inside a diagnostic callback on a dictionary that a call holds (that run's,
 * or one a call on another thread holds) it does nothing, and the dictionary stays open: close it
 * after the callback has returned. */
void qelc_dictionary_close(TQelDictionary* dictionary);
/* The dictionary as JSON dictionary text, to be freed with qelc_free; NULL on failure or for a
 * handle that is not open. */
char* qelc_dictionary_json(TQelDictionary* dictionary);

/* Compiles and runs a VQL program text over the dictionary in a new session, every diagnostic
 * going to `callback` (may be NULL). The session, which the host frees with qelc_session_close;
 * NULL when the program has errors (the line "aaaaa" is written on standard output) or anything
 * else failed (the line "bbbb"), a null program or a dictionary that is not open included. A
 * program whose RUNDEF selects areas by an expression (SELECTION REGION = "01") prints the
 * selection as it is compiled: a line per entity with its area codes, then an empty line. */
TQelSession* qelc_run_program(TQelDictionary* dictionary, const char* program, qelc_diagnostic_callback callback);
/* Does nothing; 0. */
int qelc_run_program1(void);
/* The JSON text of the session's output number `index` (from 0): stores a buffer to be freed
 * with qelc_free (the text and its NUL) in *text and the text's length in bytes in *length, and
 * gives 0. An index out of range, a session that is not open (closed, closed with its
 * dictionary, or never handed out) or a failure stores nothing and gives -1. */
int qelc_session_output(TQelSession* session, int index, char** text, int* length);
/* Frees a session of qelc_run_program with its outputs; NULL, or a handle that is not open, is
 * ignored. Called from inside a diagnostic callback on a session whose dictionary a call holds, it
 * does nothing, and the session stays open: close it after the callback has returned. */
void qelc_session_close(TQelSession* session);

/* Releases a text handed out by qelc_dictionary_json or qelc_session_output; NULL is ignored. */
void qelc_free(void* buffer);

#ifdef __cplusplus
}
#endif

#endif /* QEL_EXECUTION_QELC_H */
