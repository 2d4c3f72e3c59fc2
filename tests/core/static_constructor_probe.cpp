// An object with a static constructor, which the system's code must not have: the
// static-constructor check must find it (tests/core/CMakeLists.txt).
namespace {

int g_value;

struct SetsAValueAtLoad {
  SetsAValueAtLoad() { g_value = 1; }
} g_setsAValueAtLoad;

}  // namespace

int StaticConstructorProbeValue() { return g_value; }
