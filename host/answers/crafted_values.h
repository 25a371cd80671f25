// A frame's crafted pairs (host/answers/reference.h) from the luma of the
// frame and its predecessor alone, without building the pictures.
//
// The metric's two totals are each the stripes of one woven picture: G of the
// picture of cur's odd rows and prev's even rows, F of the other (measure/comb.h).
// With the colour left out, frame n - 1 as prev and frame n as cur, the three
// pairs weigh three pictures only: P, frame n - 1 itself; A, frame n's even rows
// with frame n - 1's odd ones (the top-first weave); B, the other way round.
// Frame n after n - 1 is |S(B) - S(A)|, the top-first weave after n - 1 is
// |S(P) - S(A)| and the bottom-first one |S(B) - S(P)|, each shifted and
// saturated as the metric's result is; so one pass over the two frames' rows
// gives all three, with the metric's saturating arithmetic step for step
// (tests/host/answers/crafted_values_test.cpp holds them to the metric's own).
#pragma once

struct CraftedValues {
    int pair = 0, top_first = 0, bottom_first = 0;
};

// before and frame: h rows of w luma samples each, rows w apart (row 0 is not
// read, as the metric reads none); the values at gain 12.
CraftedValues crafted_values(const short *before, const short *frame, int w, int h);

// The same by each way the processor may run it ("plain", "sse2", "avx2"),
// for the tests; null for a name this processor cannot run.
using CraftedValuesKernel = CraftedValues (*)(const short *before, const short *frame, int w, int h);
CraftedValuesKernel crafted_values_kernel(const char *name);
