// The three reference curves the Example buttons lay over the graph.
#pragma once

#include <cstdint>

constexpr int kExampleCurvePoints = 320;

// Curve n (1 to 3): 320 pixel rows of the graph area as drawn at high
// resolution, column 0 first; 62 is the 0 dB row and smaller values lie
// higher.  Read-only data; any thread.  Returns null for any other n.
const int32_t *ExampleCurve(int n);
