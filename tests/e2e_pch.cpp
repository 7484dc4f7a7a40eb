// Compiled once so that the end-to-end programs can reuse its precompiled header.
