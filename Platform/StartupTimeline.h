#pragma once
// The start-up timeline: "[Startup] <step> at <ms> ms (<cpu> ms on a processor, <wait> ms waiting
// for one)" lines in the log, the milliseconds since the process started and, for the thread
// that marks the step, its time on a processor and its time ready to run but waiting for one
// since it started. On a busy machine the second tells a step that is slow from a step that only
// waited its turn. The lines go to the app log; standard output (a user's terminal) gets them only
// when asked for.
#include <QString>

namespace vornix::platform::startup {

struct Mark {
    double atMs = 0;
    double onProcessorMs = 0;
    double waitingMs = 0;
};

// The calling thread's figures now (the waiting time is 0 where the kernel keeps no scheduler
// statistics).
Mark now();

// How many shared objects the process has loaded, itself included.
int loadedObjects();

// Writes the step's line to the log; `mark` taken earlier for steps that run before the log opens.
void log(const char* step, const Mark& mark);
void log(const char* step);

// A "[Startup] ..." line of another form, written where the timeline's lines go.
void print(const QString& line);

// Whether the timeline's lines are printed on standard output too (automated runs and benches
// read them there; "--verbose" asks for them). Off by default.
void setShownOnTerminal(bool shown);

} // namespace vornix::platform::startup
