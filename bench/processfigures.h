#ifndef PROCESSFIGURES_H
#define PROCESSFIGURES_H

#include <QtGlobal>

// What Linux reports about this process, for the benchmarks' memory and reading figures.

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1.
qint64 statusKb(const char *field);
// Bytes this process has read through read() calls so far, or -1.
qint64 bytesReadSoFar();
// Starts a new peak-memory measurement from the current resident size (Linux 4.0 and later).
bool resetPeakMemory();

#endif // PROCESSFIGURES_H
