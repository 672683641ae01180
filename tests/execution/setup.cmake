# The execution tests under valgrind's memcheck: the interpreter's long texts, views of constants,
# outputs made during a run and the files released after errors and cancellations.
qel_memcheck_test(execution)
