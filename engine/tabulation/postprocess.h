#pragma once
// What happens to the outputs of a run after its last record.
#include <vector>

class TQelOutput;

// Removes and deletes the internal outputs of the list and post-processes the others (dataset,
// SAVE file), in list order. A file that cannot be written stops nothing: every output is
// post-processed and every other file written, then qel::unwritten_exception names each file
// missing. On any other failure the internal outputs are still removed before the error goes
// on; the outputs after the failing one are left as they are.
void internaloutputs_postprocess(std::vector<TQelOutput*>* outputs);
