// An object with a static constructor, which the system's code must not have: the
// static-constructor check must find it (tests/core/CMakeLists.txt).
namespace {

int g_value;
volatile int g_seed = 1;  // read at load time: no compiler can make the constructor a constant

struct SetsAValueAtLoad {
  SetsAValueAtLoad() { g_value = g_seed; }
} g_setsAValueAtLoad;

}  // namespace

int StaticConstructorProbeValue() { return g_value; }
