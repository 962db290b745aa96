// A stand-in for a runtime library of the viewer bundle, unsigned as such
// libraries often are: the stub viewer library loads it by its bare name.
#include <windows.h>

extern "C" __declspec(dllexport) int StubRuntimeAnswer() { return 42; }
