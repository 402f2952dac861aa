#pragma once
// How the process ends once the command's outcome is reported: normally
// through the exit handlers, or, once a command has asked for it, at once.
namespace velkor::cli {

// From now on the program ends as soon as the command's outcome is reported,
// without waiting for threads that still run (a model call on another
// thread) and without the exit handlers that would wait for them or tear
// down what they use.
void end_without_waiting();

// The end of the program with `status`: standard output is flushed, and a
// run that would end with 0 although a write to standard output failed
// reports that failure and ends with 1. After end_without_waiting() the
// process ends here (standard error flushed too); otherwise the status is
// given back for main to return.
int end_process(int status);

}  // namespace velkor::cli
