# The interpreter tests under valgrind's memcheck: long texts, views of constants, outputs made
# during a run and the files released after errors and cancellations.
qel_memcheck_test(execution)
